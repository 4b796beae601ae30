// Exported entry point for the built-in standard profiles.
#include "core/status.h"
#include "interface/api.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"
#include "profile/standard_profiles.h"

extern "C" {

ProfileHandle QV2CreateStandardProfile(uint32_t id) {
    if (!IsStandardProfileId(id)) return Fail(QV2_ERR_INVALID_ARG), nullptr;
    ProfileHandle handle = ProfileCreate(nullptr);
    if (handle == nullptr) return Fail(profileError), nullptr;
    // A failure while filling (out of memory) is reported with its own code, not a stale one.
    if (!FillStandardProfile(handle, id)) {
        Fail(profileError);
        ProfileDiscard(handle);
        return nullptr;
    }
    return handle;
}

}  // extern "C"
