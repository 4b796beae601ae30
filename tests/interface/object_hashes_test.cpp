// Every object the creation path builds for the repository's profile chains, in every mode and
// intent, hashed and compared with the stored list: a refactoring or a new profile feature that
// changes one byte of an existing object, or one failure code, shows here.
// QV2_WRITE_OBJECT_HASHES=1 rewrites the list (only when a change of objects is intended).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv2/api.h"

namespace {

// Joins with a plain slash, so the test data folder is expected without a trailing one.
std::string DataPath(const std::string &name) { return std::string(QV2_TEST_DATA) + "/" + name; }

// The order counts: CurrentHashes takes entry 0 as the source and entry 1 as the screen of the
// proof chains. The names count too, since they become part of the stored keys and a name
// containing "cmyk" marks a printer.
const char *const FILES[] = {
    "sRGB.icm",         "ClayRGB1998.icm", "ProPhoto.icm",        "scrgb.icc",
    "default_cmyk.icc", "lab.icc",         "test-cmyk-press.icc", "test-rgb-lut.icc"};
const uint32_t STANDARD[] = {0x40001u, QV2_STANDARD_LAB, QV2_STANDARD_XYZ};

struct Named {
    std::string name;
    ProfileHandle handle;
};

// The product wraps modulo 2^64, which unsigned arithmetic defines. The start value and the
// multiplier are baked into the stored list, so changing either alters the hash of every object.
uint64_t Fnv1a(const std::vector<uint8_t> &bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// "ok <size> <hash>" or "fail <code>" for one chain, mode and intent.
std::string Outcome(const std::vector<ProfileHandle> &chain, uint32_t intent, int32_t mode) {
    // The same intent is repeated for each profile, so a chain of three gets three equal entries.
    std::vector<uint32_t> intents(chain.size(), intent);
    // Clears the code of an earlier chain, so that a failure is recorded with the code this call
    // left.
    QV2ResetErrorCode();
    TransformHandle t = QV2CreateTransform(chain.data(), uint32_t(chain.size()), intents.data(),
                                           uint32_t(intents.size()), nullptr, 0, mode);
    if (t == nullptr) return "fail " + std::to_string(QV2GetLastError());
    std::vector<uint8_t> image(QV2GetTransformSize(t));
    std::string result;
    // An object that was built but could not be saved gets a third form, "unsaved <code>", which
    // keeps it apart from a failed build.
    if (QV2SaveTransform(t, QV2_SOURCE_MEMORY, image.data(), uint32_t(image.size())) == 0) {
        result = "unsaved " + std::to_string(QV2GetLastError());
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "ok %zu %016llx", image.size(),
                      static_cast<unsigned long long>(Fnv1a(image)));
        result = text;
    }
    QV2DeleteTransform(t);
    return result;
}

std::map<std::string, std::string> CurrentHashes() {
    std::vector<Named> profiles;
    for (const char *file : FILES)
        profiles.push_back({file, QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(file).c_str(), 0)});
    // The id becomes the name, so 0x40001 is listed as "standard-40001".
    for (uint32_t id : STANDARD) {
        char name[32];
        std::snprintf(name, sizeof name, "standard-%05x", id);
        profiles.push_back({name, QV2CreateStandardProfile(id)});
    }
    std::map<std::string, std::string> out;
    // Runs one chain in each mode and intent under keys such as "sRGB.icm>ClayRGB1998.icm mode 2
    // intent 1".
    auto run = [&](const std::vector<const Named *> &chain) {
        std::vector<ProfileHandle> handles;
        std::string key;
        for (const Named *p : chain) {
            handles.push_back(p->handle);
            key += (key.empty() ? "" : ">") + p->name;
        }
        for (int32_t mode = QV2_BUILD_AUTO8; mode <= QV2_BUILD_MATRIX16; ++mode)
            for (uint32_t intent = QV2_INTENT_PERCEPTUAL; intent <= QV2_INTENT_ABSOLUTE; ++intent)
                out[key + " mode " + std::to_string(mode) + " intent " + std::to_string(intent)] =
                    Outcome(handles, intent, mode);
    };
    // Ordered pairs, including a profile with itself: 11 profiles give 121 chains, and the two
    // printers below add two more.
    for (const Named &a : profiles)
        for (const Named &b : profiles) run({&a, &b});
    // Proof chains: source, printer, screen.
    const Named &srgb = profiles[0], &clay = profiles[1];
    for (const Named &printer : profiles)
        if (printer.name.find("cmyk") != std::string::npos) run({&srgb, &printer, &clay});
    // The chains share these handles, so they are closed only after the last run.
    for (const Named &p : profiles) QV2CloseProfile(p.handle);
    return out;
}

TEST(ObjectHashes, EveryObjectOfTheRepositoryChainsIsUnchanged) {
    const std::string stored = DataPath("object_hashes.txt");
    const std::map<std::string, std::string> current = CurrentHashes();
    // Only the presence of the variable counts; a value of 0 rewrites the list as well.
    if (std::getenv("QV2_WRITE_OBJECT_HASHES") != nullptr) {
        std::ofstream f(stored);
        for (const auto &[key, value] : current) f << key << " = " << value << "\n";
        GTEST_SKIP() << "rewrote " << stored;
    }
    std::ifstream f(stored);
    ASSERT_TRUE(f) << stored;
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(f, line);) {
        const auto at = line.find(" = ");
        if (at != std::string::npos) expected[line.substr(0, at)] = line.substr(at + 3);
    }
    // Catches stored keys that are no longer produced, which the loop over the current ones cannot
    // see.
    EXPECT_EQ(expected.size(), current.size());
    int shown = 0;
    for (const auto &[key, value] : current) {
        const auto it = expected.find(key);
        const std::string want = it == expected.end() ? "(missing)" : it->second;
        // The counter moves only on a difference and keeps going after the messages stop: 25
        // differences print 20 messages and leave shown at 25.
        if (want != value && shown++ < 20)
            ADD_FAILURE() << key << ": " << value << ", stored " << want;
    }
    EXPECT_EQ(shown, 0) << "objects that differ from the stored list";
}

}  // namespace
