// The error state of the transform layer and the profile layer.
#pragma once
#include "core/types.h"

namespace qv2 {

// The codes are the public header's QV2_ERR_ numbers, the same for both layers.

// Both codes are kept per thread: a thread reads the code of its own last failing call.
// Last failure of the transform layer; read by QV2GetLastError, cleared by QV2ResetErrorCode.
extern thread_local u32 lastError;
// Last failure of the profile layer; reaches callers only through FailWithProfileCode.
extern thread_local u32 profileError;

// Store a code and return the failure value, so a failure path reads `return Fail(11);`.
inline u32 Fail(u32 code) {
    lastError = code;
    return 0;
}
inline u32 ProfileFail(u32 code) {
    profileError = code;
    return 0;
}
// A profile-layer failure reported as the transform layer's own: its code copied into lastError.
inline u32 FailWithProfileCode() { return Fail(profileError); }

// The one guard over both codes. It frames one step so that what the step stores is told apart
// from what earlier calls left: inside the frame both codes start at 0, and Code(),
// ProfileCode() and OutOfMemory() answer for the step alone. When the frame ends, each code the
// step left at 0 gets its earlier value back, so a step that stores nothing leaves the codes as
// they were.
//
// KEEP_ON_FAILURE frames a call whose caller reports success or a status of its own (the CMP
// functions): the transform layer's code the step stored stands only if Failed() is called.
class CodeFrame {
  public:
    enum Keep { KEEP_STORED, KEEP_ON_FAILURE };
    explicit CodeFrame(Keep keep = KEEP_STORED)
        : last_(lastError), profile_(profileError), keep_(keep) {
        lastError = profileError = QV2_ERR_NONE;
    }
    ~CodeFrame() {
        if (lastError == QV2_ERR_NONE || (keep_ == KEEP_ON_FAILURE && !failed_)) lastError = last_;
        if (profileError == QV2_ERR_NONE) profileError = profile_;
    }
    CodeFrame(const CodeFrame &) = delete;
    CodeFrame &operator=(const CodeFrame &) = delete;

    // The codes stored inside the frame (0 for none).
    u32 Code() const { return lastError; }
    u32 ProfileCode() const { return profileError; }
    // True when either layer failed inside the frame for want of memory.
    bool OutOfMemory() const {
        return lastError == QV2_ERR_NO_MEMORY || profileError == QV2_ERR_NO_MEMORY;
    }
    // The step failed: its code stands, or `fallback` (then stored) when it stored none, so the
    // failure is never reported with 0. Returns that code as a CMP status.
    u16 Failed(u16 fallback = QV2_ERR_INVALID_ARG) {
        failed_ = true;
        if (lastError == QV2_ERR_NONE) lastError = fallback;
        return u16(lastError);
    }

  private:
    u32 last_, profile_;
    Keep keep_;
    bool failed_ = false;
};

}  // namespace qv2
