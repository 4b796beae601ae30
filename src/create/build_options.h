// What a creation asks of the builders beyond the classic objects. The defaults build exactly
// the classic objects.
#pragma once

namespace qv2 {

struct BuildOptions {
    // Black-point compensation on every relative colorimetric or perceptual link.
    bool compensateBlack = false;
    // A combined matrix outside the objects' s3.12 range fails the matrix-shaper build (with no
    // code), so that the automatic modes take the lookup-table route instead of clamping.
    bool matrixMustFit = false;
};

}  // namespace qv2
