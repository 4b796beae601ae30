// Process-wide error state shared by the transform layer and the profile layer.
#pragma once
#include "core/types.h"

namespace qv2 {

// The codes are the public header's QV2_ERR_ numbers, the same for both layers.

// Last failure of the transform layer; read by QV2GetLastError, cleared by QV2ResetErrorCode.
extern u32 lastError;
// Last failure of the profile layer; copied into lastError only by the profile entry points.
extern u32 profileError;

// Store a code and return the failure value, so a failure path reads `return Fail(11);`.
inline u32 Fail(u32 code) {
    lastError = code;
    return 0;
}
inline u32 ProfileFail(u32 code) {
    profileError = code;
    return 0;
}

// Frames one call into the transform layer so that its failure always yields a non-zero status:
// the code the call stored, or `fallback` when it stored none (a null-record getter, say), which
// is then stored too. Unless failed() is called, lastError is left as the caller saw it.
class LayerCall {
  public:
    LayerCall() : saved_(lastError) { lastError = QV2_ERR_NONE; }
    ~LayerCall() {
        if (!failed_) lastError = saved_;
    }
    LayerCall(const LayerCall &) = delete;
    LayerCall &operator=(const LayerCall &) = delete;
    u16 failed(u16 fallback = QV2_ERR_INVALID_ARG) {
        failed_ = true;
        if (lastError == QV2_ERR_NONE) lastError = fallback;
        return u16(lastError);
    }

  private:
    u32 saved_;
    bool failed_ = false;
};

}  // namespace qv2
