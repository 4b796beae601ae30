// The ten numbered colour-matching units: slots that each hold one transform handle, filled
// from simple profile source records, and the common initialisation they share with the
// hardware-table export.
#pragma once
#include "core/status.h"
#include "core/transform_list.h"
#include "core/types.h"

constexpr u32 UNIT_COUNT = 10;
constexpr s32 UNIT_MAX_PROFILES = 12;

// Where a unit's caller names a profile (the public ProfileSource record, field for field).
struct UnitProfileSource {
    u8 sourceType;  // 1 file, 2 memory block, 3 built-in standard profile
    u32 sourceValue;
    const void *sourcePointer;
};

constexpr u8 UNIT_SOURCE_FILE = 1;
constexpr u8 UNIT_SOURCE_MEMORY = 2;
constexpr u8 UNIT_SOURCE_STANDARD = 3;

// Process-wide slots, all empty at load.
extern TransformHandle units[UNIT_COUNT];

// The standard-profile identifier a unit's standard number selects (0x40000 for none).
u32 StandardIdOfUnitNumber(u32 number);
// The unit colour-space code of a signature (0 for an unlisted one).
u32 UnitColourSpaceCode(u32 signature);

// Opens the n profiles, builds the transform in `mode` and closes the profiles again. The
// handle or null; *status is 0 or the failure's status (never 0 on failure).
TransformHandle UnitBuildTransform(s32 n, const u32 *intents, const UnitProfileSource *const *sources,
                                   s32 mode, u16 *status);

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
