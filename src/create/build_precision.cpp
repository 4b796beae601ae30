#include "create/build_precision.h"

namespace qv2 {

namespace {

// Per thread: creations on other threads keep their own.
thread_local BuildPrecision current;
thread_local bool currentEight = false;

}  // namespace

// Measured against the exact reference (bench/accuracy_bench; README): three inputs need about
// 37 points at 16 bits and 33 at 8 bits (whose 16-bit grid is interpolated) to come out closer
// than the peers' own paths, four inputs 17 (aligned with the 9-point tables of printer profiles:
// 21 points, whose nodes fall between theirs, did worse than 17). Larger grids gain little more
// and cost speed on scattered pixels, whose grid reads then leave the caches, and creation time.
BuildPrecision PreciseBuild() {
    BuildPrecision p;
    p.precise = true;
    p.gridPoints[0][0] = 37;  // three inputs, 16 bits
    p.gridPoints[0][1] = 33;  // three inputs, 8 bits
    p.gridPoints[1][0] = 17;  // four inputs, 16 bits
    p.gridPoints[1][1] = 17;  // four inputs, 8 bits
    return p;
}

const BuildPrecision &CurrentPrecision() { return current; }

bool BuildingPrecise() { return current.precise; }

u32 StageGridPoints(u32 inputs) {
    if (!current.precise) return 17;
    return current.gridPoints[inputs == 4 ? 1 : 0][currentEight ? 1 : 0];
}

PrecisionScope::PrecisionScope(const BuildPrecision &precision, bool eight)
    : saved_(current), savedEight_(currentEight) {
    current = precision;
    currentEight = eight;
}

PrecisionScope::~PrecisionScope() {
    current = saved_;
    currentEight = savedEight_;
}

}  // namespace qv2
