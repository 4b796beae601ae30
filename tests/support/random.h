// A small deterministic generator (xorshift32) for pixels, grids and objects, shared by the tests
// and the benchmarks.
#pragma once
#include <cstdint>

namespace fixtures {

struct Random {
    std::uint32_t state;
    explicit Random(std::uint32_t seed) : state(seed) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

}  // namespace fixtures
