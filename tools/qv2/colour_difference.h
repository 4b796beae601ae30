// CIEDE2000 colour difference, for the proof's heat map and the tool's tests.
#pragma once

namespace qv2tool {

struct LabValue {
    double L, a, b;
};

double DeltaE2000(const LabValue &x, const LabValue &y);

}  // namespace qv2tool
