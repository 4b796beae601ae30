// Exported entry point for the built-in standard profiles.
#include "core/status.h"
#include "interface/api.h"
#include "profile/standard_profiles.h"

extern "C" {

// Every failure, filling included, is reported with its own code in the QV2 layer.
ProfileHandle QV2CreateStandardProfile(uint32_t id) {
    ProfileHandle handle = ProfileCreateStandard(id);
    if (handle == nullptr) Fail(profileError);
    return handle;
}

}  // extern "C"
