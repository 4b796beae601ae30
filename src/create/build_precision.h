// The precision that the transform builders of this thread work to.
//
// The classic objects are built as their definition says: 17-point grids, reductions to 8 bits
// that keep the upper byte, 'mft1' tables indexed at 257ths whatever their spaces. A precise
// creation (QV2_BUILD_PRECISE) changes what the builders do deep in the walk of a chain, so
// rather than passing the choice through every stage it is set for the duration of one creation
// on its thread with a PrecisionScope; without one every builder makes the classic objects.
#pragma once
#include "core/types.h"

namespace qv2 {

struct BuildPrecision {
    bool precise = false;
    // Grid points of the lookup-table objects built from profiles, by input count (3, 4) and
    // by the depth of the object asked for (16-bit, 8-bit).
    u8 gridPoints[2][2] = {{17, 17}, {17, 17}};
};

// The precision a creation with QV2_BUILD_PRECISE works to: as many grid points as the accuracy
// measured against an exact reference needs, within 4 MB of tables per object and a creation
// time below that of the peers.
BuildPrecision PreciseBuild();

// The precision of this thread's creation (the classic one outside any scope).
const BuildPrecision &CurrentPrecision();
bool BuildingPrecise();

// Grid points of the first stage of a lookup-table build with this many inputs (17 for the
// classic objects).
u32 StageGridPoints(u32 inputs);

// Sets the precision of this thread's creations until it goes out of scope; scopes nest.
// eight: the object built will be reduced to 8 bits.
class PrecisionScope {
  public:
    explicit PrecisionScope(const BuildPrecision &precision, bool eight);
    ~PrecisionScope();
    PrecisionScope(const PrecisionScope &) = delete;
    PrecisionScope &operator=(const PrecisionScope &) = delete;

  private:
    BuildPrecision saved_;
    bool savedEight_;
};

}  // namespace qv2
