// The connection-space side of a link: one record per profile (its PCS, media white, black
// point and illuminant) and the link record that pairs two of them with the adaptation code.
// Plain values, filled in place; they own nothing.
#pragma once
#include "core/types.h"

namespace qv2 {

// Link codes. The macros repeat those of interface/api.h token for token, so a translation unit
// may include both.
#define LINK_AUTO 0x60001u
#define LINK_RELATIVE 0x60002u
#define LINK_ABSOLUTE 0x60003u
#define LINK_ADAPT_PERCEPTUAL 0x60004u
#define LINK_ADAPT_BRADFORD 0x60005u
#define LINK_ADAPT_VON_KRIES 0x60006u

// Connection-space signatures a record may carry.
constexpr u32 PCS_SIG_XYZ = Sig("XYZ ");
constexpr u32 PCS_SIG_LAB = Sig("Lab ");

// The D50 illuminant as u1Fixed15 XYZ (32768 = 1.0): the default media white and the
// illuminant of every record.
constexpr u16 D50_XYZ16[3] = {31595, 32768, 27030};

// All triples are u1Fixed15 X, Y, Z.
struct PcsPointRecord {
    u32 pcs;            // PCS_SIG_XYZ or PCS_SIG_LAB (anything else is refused by the adaptation)
    u16 mediaWhite[3];  // D50 by default
    u16 blackPoint[3];  // 0, 0, 0 by default; not used by the adaptation
    u16 illuminant[3];  // always D50
};

struct LinkRecord {
    u32 code;               // LINK_RELATIVE .. LINK_ADAPT_VON_KRIES once chosen
    PcsPointRecord first;   // source side of the link
    PcsPointRecord second;  // destination side
};

}  // namespace qv2
