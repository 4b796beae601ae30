// What a profile can be used for: the support statuses of its loaded tags, and the validity
// check of a profile named by its source.
#pragma once
#include "core/types.h"
#include "profile/profile.h"

namespace qv2 {

// Support statuses (the values of the public QV2_SUPPORT_* constants).
constexpr u32 SUPPORT_OK = 0x90000u;
constexpr u32 SUPPORT_ABSENT = 0x90001u;
constexpr u32 SUPPORT_WRONG_TYPE = 0x90002u;

// Verdicts of the validity check (the values of the public CMP_CHECK_* constants).
constexpr u16 CHECK_OK = 0x0000u;
constexpr u16 CHECK_MISMATCH = 0x8000u;
constexpr u16 CHECK_BAD_CLASS = 0x8011u;
constexpr u16 CHECK_BAD_SPACE = 0x8012u;
constexpr u16 CHECK_BAD_PCS = 0x8013u;
constexpr u16 CHECK_BAD_TAG_TYPE = 0x8014u;
constexpr u16 CHECK_TAGS_MISSING = 0x8021u;
constexpr u16 CHECK_FILE_ERROR = 0xFF00u;  // combined with the code 3, 4 or 5
constexpr u16 CHECK_FAILED = 0xFFFFu;

// Source types of a profile named by a caller of the check.
constexpr u32 CHECK_SOURCE_FILE = 1;
constexpr u32 CHECK_SOURCE_MEMORY = 2;

// 'A2B0' status, 'B2A0' status and the status of the six matrix/tone-curve tags.
struct SupportStatus {
    u32 a2b0;
    u32 b2a0;
    u32 matrix;
};

// Header fields a caller expects; a zero field expects nothing.
struct HeaderExpectation {
    u32 version;
    u32 deviceClass;
    u32 colorSpace;
    u32 pcs;
};

struct ProfileCheck {
    u16 verdict;
    u32 version;
    u32 deviceClass;
    u32 colorSpace;
    u32 pcs;
};

// Statuses from the tags loaded by the last tag load. 1, or 0 with lastError 11 (null
// argument), or the profile layer's code (12 no tags loaded, 1 out of memory) copied into it.
u32 ProfileGetSupport(ProfileHandle handle, SupportStatus *out);

// Opens the profile (file: pointer is the name; memory: pointer is the block, value its size),
// loads all tags, checks header and tags and fills the result. Returns the status: 0 whenever
// a verdict was produced, 11 for a null result or an unaccepted source type, otherwise the
// code of a failed open or load that is not 3, 4 or 5. The profile is closed on every path.
u16 CheckProfileValid(const HeaderExpectation *expected, u32 sourceType, u32 sourceValue,
                      const void *sourcePointer, ProfileCheck *result);

}  // namespace qv2
