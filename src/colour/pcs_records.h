// The connection-space side of a link: one record per profile (its PCS, media white, black
// point and illuminant) and the link record that pairs two of them with the adaptation code.
// Plain values, filled in place; they own nothing.
#pragma once
#include "core/signatures.h"
#include "core/types.h"

namespace qv2 {

// The D50 illuminant as u1Fixed15 XYZ (32768 = 1.0): the default media white and the
// illuminant of every record.
constexpr u16 D50_XYZ16[3] = {31595, 32768, 27030};

// All triples are u1Fixed15 X, Y, Z.
struct PcsPointRecord {
    u32 pcs;            // SPACE_XYZ or SPACE_LAB (anything else is refused by the adaptation)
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
