#include "create/build_precision.h"

#include <cstdio>
#include <cstdlib>

namespace qv2 {

namespace {

// Per thread: creations on other threads keep their own.
thread_local BuildPrecision current;
thread_local bool currentEight = false;

}  // namespace

BuildPrecision PreciseBuild() {
    BuildPrecision p;
    p.precise = true;
    p.gridPoints[0][0] = 49;                                    // three inputs, 16 bits
    p.gridPoints[0][1] = 33;                                    // three inputs, 8 bits
    p.gridPoints[1][0] = 21;                                    // four inputs, 16 bits
    p.gridPoints[1][1] = 17;                                    // four inputs, 8 bits
    if (const char *e = std::getenv("QV2_EXPERIMENT_GRIDS")) {  // EXPERIMENT
        unsigned a, b, c, d;
        if (std::sscanf(e, "%u,%u,%u,%u", &a, &b, &c, &d) == 4) {
            p.gridPoints[0][0] = u8(a), p.gridPoints[0][1] = u8(b), p.gridPoints[1][0] = u8(c),
            p.gridPoints[1][1] = u8(d);
        }
    }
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
