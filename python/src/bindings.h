// The objects behind qv2.Profile and qv2.Transform. A Python object holds a shared pointer to
// its core; closing drops that pointer, and the handle is released when the last holder (a
// translation still running, a transform being built from the profile) lets go of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module_support.h"

namespace qv2py {

struct ProfileCore {
    ProfileHandle handle = nullptr;
    std::vector<uint8_t> bytes;  // the ICC image; a memory profile reads its block from here
    std::string name;            // the file name, "builtin:NAME" or "<bytes>"
    uint32_t builtinId = 0;
    QV2ProfileHeader header{};
    bool supportKnown = false;  // false when the profile's tags could not be loaded
    ProfileSupportInfo support{};
    uint16_t verdict = CMP_CHECK_FAILED;

    ProfileCore() = default;
    ProfileCore(const ProfileCore &) = delete;
    ProfileCore &operator=(const ProfileCore &) = delete;
    ~ProfileCore();
};

struct Profile {
    std::shared_ptr<ProfileCore> core;
    // The open core, or ClosedError.
    const std::shared_ptr<ProfileCore> &Open() const;
};

struct TransformCore {
    TransformHandle handle = nullptr;
    uint32_t kind = 0;
    uint8_t inputChannels = 0;
    uint8_t outputChannels = 0;
    uint32_t inputSpace = 0;
    uint32_t outputSpace = 0;
    uint32_t size = 0;
    // Built from a chain that ends in a grey profile: the library gives three equal channels,
    // which arrays and images get as one grey channel.
    bool greyOut = false;
    std::string chain;  // the profiles' names, for messages

    TransformCore() = default;
    TransformCore(const TransformCore &) = delete;
    TransformCore &operator=(const TransformCore &) = delete;
    ~TransformCore();
    // 8 or 16; 0 for an object of unknown kind, which cannot translate.
    unsigned Bits() const;
};

struct Transform {
    std::shared_ptr<TransformCore> core;
    const std::shared_ptr<TransformCore> &Open() const;
};

// A profile from a qv2.Profile (shared), or opened from a file name or bytes.
std::shared_ptr<ProfileCore> ProfileFromObject(py::handle object);

void BindProfile(py::module_ &module);
void BindTransform(py::module_ &module);

}  // namespace qv2py
