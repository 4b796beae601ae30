// The exported entry point of transform creation.
#include "build/transform_creation.h"
#include "interface/api.h"

extern "C" {

// Passes creation straight on to CreateTransform, each of the three arrays next to its own element
// count, and returns that call's handle as it comes, null included.
TransformHandle QV2CreateTransform(const ProfileHandle *profiles, uint32_t profileCount,
                                   const uint32_t *intents, uint32_t intentCount,
                                   const uint32_t *linkCodes, uint32_t linkCodeCount,
                                   int32_t mode) {
    return CreateTransform(profiles, profileCount, intents, intentCount, linkCodes, linkCodeCount,
                           mode);
}

}  // extern "C"
