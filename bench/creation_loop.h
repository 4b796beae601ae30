// What the creation benchmarks share: profiles found by name in the test data, and the timed
// loop that builds and deletes one transform of a two-profile chain.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "qv2/api.h"

#ifndef QV2_TEST_DATA
#define QV2_TEST_DATA "tests/data"
#endif

namespace qv2bench {

// A profile of the test data by its file name; a name with a folder is taken as it is.
inline std::string DataPath(const std::string &name) {
    return name.find('/') != std::string::npos ? name : std::string(QV2_TEST_DATA) + "/" + name;
}

inline void Creation(benchmark::State &state, const char *source, const char *destination,
                     int32_t mode, uint32_t intent) {
    ProfileHandle profiles[2] = {
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(source).c_str(), 0),
        QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(destination).c_str(), 0)};
    if (profiles[0] == nullptr || profiles[1] == nullptr) {
        state.SkipWithError("profiles not found");
    } else {
        for (auto _ : state) {
            TransformHandle h = QV2CreateTransform(profiles, 2, &intent, 1, nullptr, 0, mode);
            if (h == nullptr) {
                state.SkipWithError("creation failed");
                break;
            }
            benchmark::DoNotOptimize(h);
            QV2DeleteTransform(h);
        }
    }
    QV2CloseProfile(profiles[0]);
    QV2CloseProfile(profiles[1]);
}

}  // namespace qv2bench
