// Memory exhaustion at every allocation of the main operations: each run either succeeds or
// reports the failure with its stated code, and leaves no profile, transform or block behind
// (blocks are checked by LeakSanitizer in the sanitizer build).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "create/transform_creation.h"
#include "interface/colour_matching_units.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "qv2/extensions.h"
#include "support/leak_check.h"
#include "support/profile_fixtures.h"

using namespace qv2;

namespace {

using fixture::Bytes;
using fixture::DataPath;

// Marks "no code stored by this run" in both error variables.
constexpr u32 UNTOUCHED = 0xC0DEu;

Bytes ReadFile(const std::string &path) {
    Bytes b;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(u8(c));
        std::fclose(f);
    }
    return b;
}

std::string TempPath(const char *stem) {
    return testing::TempDir() + "qv2-alloc-" + ProcessTag() + "-" + stem;
}

void RemoveWithBackup(const std::string &path) {
    std::remove(path.c_str());
    std::remove((path + ".bak").c_str());
}

// What one run reports: success, or the code the caller reads after the failure.
struct Outcome {
    bool ok;
    u32 code;
    std::string result = {};      // what a success produced, to compare with the clean run
    u32 profileCode = UNTOUCHED;  // profileError right after the run
};
Outcome Ok(std::string result = {}) { return {true, 0, std::move(result)}; }
Outcome Failed(u32 code) { return {false, code}; }
// A QV2 call that returned 0 or null: its code is lastError.
Outcome QV2Failure() { return Failed(lastError); }

// The codes a failed run may report besides 1.
using Accept = std::function<bool(const Outcome &)>;
bool OnlyNoMemory(const Outcome &) { return false; }

struct Operation {
    const char *name;
    std::function<void()> setup;     // runs before the injection window
    std::function<Outcome()> run;    // the operation; releases what it made on success
    std::function<void()> teardown;  // runs after every run, failed or not
    Accept accept = OnlyNoMemory;
    // A second result a success may give: the lookup-table route's, should an automatic build
    // ever fall back to it after a failed allocation (running out of memory fails the build).
    std::string fallback = {};
};

std::string Code(u32 code) { return code == UNTOUCHED ? "none" : std::to_string(code); }

std::string Digest(const std::vector<u8> &bytes) {
    u32 h = 2166136261u;
    for (u8 b : bytes) h = (h ^ b) * 16777619u;
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(h);
}

// A profile file as written, without its header's date and time (bytes 24 to 35).
std::string ProfileDigest(const std::string &path) {
    Bytes b = ReadFile(path);
    for (std::size_t k = 24; k < 36 && k < b.size(); ++k) b[k] = 0;
    return Digest(b);
}

// A transform's kind and object bytes.
std::string Digest(TransformHandle t) {
    const u8 *object = static_cast<const u8 *>(t->record->object);
    return "kind " + std::to_string(t->record->kind) + ", " +
           Digest(std::vector<u8>(object, object + QV2GetTransformSize(t)));
}

// The failing allocation of the run in progress (0 for the clean run), for messages.
u32 sweepAt = 0;

u32 TransformCount() {
    u32 n = 0;
    for (TransformHandle h = transformList; h != nullptr; h = h->next) ++n;
    return n;
}

// Runs the operation once cleanly to count its allocations, then once for every allocation
// with that one failing. Returns the count.
u32 Sweep(const Operation &op) {
    SCOPED_TRACE(op.name);
    const u32 profilesBefore = OpenProfileCount();
    const u32 transformsBefore = TransformCount();
    auto once = [&](u32 failAt, u32 *calls) {
        sweepAt = failAt;
        if (op.setup) op.setup();
        lastError = profileError = UNTOUCHED;
        SetAllocFailure(failAt);
        Outcome out = op.run();
        out.profileCode = profileError;
        *calls = AllocCallCount();
        SetAllocFailure(0);
        if (op.teardown) op.teardown();
        return out;
    };

    u32 total = 0;
    const Outcome clean = once(0, &total);
    EXPECT_TRUE(clean.ok) << "clean run failed with " << clean.code;
    EXPECT_GT(total, 0u);
    // The allocations at which each kind of fault showed, reported once per operation.
    std::string badCode, differs, leftOpen, unreached;
    for (u32 n = 1; n <= total; ++n) {
        u32 calls = 0;
        const Outcome out = once(n, &calls);
        const std::string at = " " + std::to_string(n);
        if (calls < n) unreached += at;
        // A success despite the failed allocation must give what the clean run gave.
        if (out.ok && out.result != clean.result && out.result != op.fallback)
            differs += at + "(" + out.result + ")";
        if (!out.ok && out.code != QV2_ERR_NO_MEMORY && !op.accept(out))
            badCode += at + "(" + Code(out.code) + ", profile layer " + Code(out.profileCode) + ")";
        if (OpenProfileCount() != profilesBefore || TransformCount() != transformsBefore)
            leftOpen += at;
    }
    EXPECT_EQ(badCode, "") << "failing allocations of " << total << " reported with a wrong code";
    EXPECT_EQ(differs, "") << "failing allocations after which a success gave another result "
                           << "than the clean run's " << clean.result;
    EXPECT_EQ(leftOpen, "") << "failing allocations that left a profile or transform open";
    EXPECT_EQ(unreached, "") << "allocations not reached although the clean run made " << total;
    ExpectNoLeak(std::string("the sweep of ") + op.name);
    return total;
}

// ----- profiles -----

// Opens a profile, loads every tag and asks for its support statuses; each step may fail.
Outcome OpenLoadSupport(u32 source, const void *data, u32 size) {
    ProfileHandle p = QV2OpenICCProfile(source, data, size);
    if (p == nullptr) return QV2Failure();
    Outcome out = Ok();
    ProfileSupportInfo info{};
    if (!ProfileLoadTags(p, TAGS_ALL))
        out = Failed(profileError);
    else if (!QV2GetProfileSupportInfo(p, &info))
        out = QV2Failure();
    else
        out = Ok(std::to_string(p->profile->tagCount) + " tags, " + std::to_string(info.a2b0) +
                 " " + std::to_string(info.b2a0) + " " + std::to_string(info.matrix));
    QV2CloseProfile(p);
    return out;
}

// The validity check opens and closes the profile itself; status 0 means a verdict.
Outcome CheckValid(u8 sourceType, const void *pointer, u32 size) {
    const ProfileSource source{sourceType, size, pointer};
    const ProfileExpectation expected{};
    ProfileCheckResult result{};
    const u16 status = CMPCheckProfileValid(&expected, &source, &result);
    if (status != 0) return Failed(status);
    return Ok("verdict " + std::to_string(result.verdict));
}

TEST(AllocationFailure, OpeningAndLoadingProfiles) {
    for (const char *name : {"sRGB.icm", "ClayRGB1998.icm", "test-cmyk-press.icc",
                             "default_cmyk.icc", "test-rgb-lut.icc", "lab.icc"}) {
        const std::string path = DataPath(name);
        const Bytes image = ReadFile(path);
        ASSERT_FALSE(image.empty()) << name;
        const u32 size = u32(image.size());
        Sweep({name, nullptr, [&] { return OpenLoadSupport(QV2_SOURCE_FILE, path.c_str(), 0); },
               nullptr});
        Sweep({name, nullptr,
               [&] { return OpenLoadSupport(QV2_SOURCE_MEMORY, image.data(), size); }, nullptr});
        Sweep({name, nullptr, [&] { return CheckValid(QV2_PROFILE_FROM_FILE, path.c_str(), 0); },
               nullptr});
        Sweep({name, nullptr,
               [&] { return CheckValid(QV2_PROFILE_FROM_MEMORY, image.data(), size); }, nullptr});
    }
}

TEST(AllocationFailure, StandardProfiles) {
    for (u32 id = QV2_STANDARD_FIRST; id <= QV2_STANDARD_LAST; ++id) {
        const std::string name = "standard " + std::to_string(id - QV2_STANDARD_FIRST + 1);
        Sweep({name.c_str(), nullptr,
               [id] {
                   ProfileHandle p = QV2CreateStandardProfile(id);
                   if (p == nullptr) return QV2Failure();
                   // The image carries the time of creation; its length and tags do not.
                   const std::string result =
                       std::to_string(p->profile->tagCount) + " tags in " +
                       std::to_string(
                           fixture::ReadBE(Bytes(p->profile->image, p->profile->image + 4), 0));
                   QV2CloseProfile(p);
                   return Ok(result);
               },
               nullptr});
    }
}

// ----- transforms -----

// Profiles opened outside the injection window, closed after each run.
struct Chain {
    std::vector<std::string> names;
    std::vector<ProfileHandle> handles;
    void Open() {
        handles.clear();
        for (const std::string &n : names)
            handles.push_back(QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath(n.c_str()).c_str(), 0));
        for (ProfileHandle h : handles) ASSERT_NE(h, nullptr);
    }
    void Close() {
        for (ProfileHandle h : handles) QV2CloseProfile(h);
        handles.clear();
    }
};

TransformHandle Create(const Chain &c, int32_t mode) {
    const u32 intents[3] = {QV2_INTENT_PERCEPTUAL, QV2_INTENT_RELATIVE, QV2_INTENT_RELATIVE};
    return QV2CreateTransform(c.handles.data(), u32(c.handles.size()), intents,
                              u32(c.handles.size()), nullptr, 0, mode);
}

TEST(AllocationFailure, CreatingTransforms) {
    struct Case {
        std::vector<std::string> names;
        int32_t mode;
    };
    const Case cases[] = {
        {{"sRGB.icm", "ClayRGB1998.icm"}, QV2_BUILD_MATRIX8},
        {{"sRGB.icm", "ClayRGB1998.icm"}, QV2_BUILD_MATRIX16},
        {{"sRGB.icm", "default_cmyk.icc"}, QV2_BUILD_AUTO8},
        {{"sRGB.icm", "default_cmyk.icc"}, QV2_BUILD_AUTO16},
        {{"test-cmyk-press.icc", "sRGB.icm"}, QV2_BUILD_LUT8},
        {{"test-cmyk-press.icc", "sRGB.icm"}, QV2_BUILD_LUT16},
        {{"sRGB.icm", "test-cmyk-press.icc", "sRGB.icm"}, QV2_BUILD_AUTO8},
        // Black-point compensation: the black points found on both sides of the link (a small
        // press profile keeps the sweep short).
        {{"sRGB.icm", "ps_cmyk.icc"}, QV2_BUILD_AUTO16 | int32_t(QV2_BUILD_BPC)},
    };
    for (const Case &c : cases) {
        Chain chain{c.names, {}};
        std::string name;
        for (const std::string &n : c.names) name += n + " ";
        name += "mode " + std::to_string(c.mode);
        const u32 count = Sweep({name.c_str(), [&] { chain.Open(); },
                                 [&] {
                                     TransformHandle t = Create(chain, c.mode);
                                     if (t == nullptr) return QV2Failure();
                                     const std::string result = Digest(t);
                                     QV2DeleteTransform(t);
                                     return Ok(result);
                                 },
                                 [&] { chain.Close(); }});
        std::printf("  %s: %u allocations\n", name.c_str(), count);
    }
}

// ----- transform files, device links, hardware tables -----

// A transform made outside the injection window, deleted after each run.
struct Made {
    Chain chain;
    int32_t mode;
    TransformHandle t = nullptr;
    void Make() {
        chain.Open();
        t = Create(chain, mode);
        chain.Close();
        ASSERT_NE(t, nullptr);
    }
    void Drop() {
        QV2DeleteTransform(t);
        t = nullptr;
    }
};

// One of each kind: wl08, wl16, wm08, wm16.
std::vector<Made> EachKind() {
    return {{{{"sRGB.icm", "default_cmyk.icc"}, {}}, QV2_BUILD_LUT8},
            {{{"test-cmyk-press.icc", "sRGB.icm"}, {}}, QV2_BUILD_LUT16},
            {{{"sRGB.icm", "ClayRGB1998.icm"}, {}}, QV2_BUILD_MATRIX8},
            {{{"sRGB.icm", "ClayRGB1998.icm"}, {}}, QV2_BUILD_MATRIX16}};
}

// A file saved over a good one, alone in its own folder: a failed save must leave the old
// content under the name (or, for a profile, under the backup name) and no stray file beside it.
struct SaveTarget {
    std::filesystem::path folder;
    std::string path;
    explicit SaveTarget(const char *stem)
        : folder(TempPath(stem)), path((folder / "target").string()) {}
    ~SaveTarget() { std::filesystem::remove_all(folder); }
    static Bytes Old() { return Bytes(100, 0x5A); }
    void Prepare() {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const Bytes old = Old();
        std::fwrite(old.data(), 1, old.size(), f);
        std::fclose(f);
    }
    // Checks the folder after a failed save.
    void CheckAfterFailure(bool backupAllowed) const {
        const bool kept = ReadFile(path) == Old();
        const bool backedUp = backupAllowed && ReadFile(path + ".bak") == Old();
        EXPECT_TRUE(kept || backedUp)
            << "the old file is lost after failing allocation " << sweepAt;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "target" || (backupAllowed && name == "target.bak"))
                << "stray file " << name << " after failing allocation " << sweepAt;
        }
    }
};

TEST(AllocationFailure, SavingOverExistingFiles) {
    for (Made &m : EachKind()) {
        SaveTarget target("over");
        const std::string name = "mode " + std::to_string(m.mode);
        Sweep({(name + " transform file").c_str(),
               [&] {
                   m.Make();
                   target.Prepare();
               },
               [&] {
                   if (QV2SaveTransform(m.t, QV2_SOURCE_FILE, (void *)target.path.c_str(), 0))
                       return Ok(Digest(ReadFile(target.path)));
                   const Outcome out = QV2Failure();
                   target.CheckAfterFailure(false);
                   return out;
               },
               [&] { m.Drop(); }});
        Sweep({(name + " device link").c_str(),
               [&] {
                   m.Make();
                   target.Prepare();
               },
               [&] {
                   if (QV2SaveTransformToIcc(m.t, QV2_LUT_MFT2, target.path.c_str()))
                       return Ok(ProfileDigest(target.path));
                   const Outcome out = QV2Failure();
                   target.CheckAfterFailure(true);
                   return out;
               },
               [&] { m.Drop(); }});
    }
    Made wl08{{{"sRGB.icm", "default_cmyk.icc"}, {}}, QV2_BUILD_LUT8};
    SaveTarget target("over-hardware");
    Sweep({"hardware table",
           [&] {
               wl08.Make();
               target.Prepare();
           },
           [&] {
               if (QV2SaveTransformToHW(wl08.t, QV2_SOURCE_FILE, (void *)target.path.c_str(), 0,
                                        QV2_BYTE_ORDER_BIG_ENDIAN))
                   return Ok(Digest(ReadFile(target.path)));
               const Outcome out = QV2Failure();
               target.CheckAfterFailure(false);
               return out;
           },
           [&] { wl08.Drop(); }});
}

TEST(AllocationFailure, SavingAndLoadingTransforms) {
    const std::string path = TempPath("transform");
    for (Made &m : EachKind()) {
        const std::string name = "kind of mode " + std::to_string(m.mode);
        std::vector<u8> buffer;
        Sweep({(name + " file").c_str(), [&] { m.Make(); },
               [&] {
                   if (!QV2SaveTransform(m.t, QV2_SOURCE_FILE, (void *)path.c_str(), 0))
                       return QV2Failure();
                   TransformHandle back = QV2LoadTransform(QV2_SOURCE_FILE, path.c_str());
                   if (back == nullptr) return QV2Failure();
                   const std::string result = Digest(back);
                   QV2DeleteTransform(back);
                   return Ok(result);
               },
               [&] {
                   m.Drop();
                   std::remove(path.c_str());
               }});
        Sweep({(name + " memory").c_str(), [&] { m.Make(); },
               [&] {
                   buffer.assign(QV2GetTransformSize(m.t), 0);
                   if (!QV2SaveTransform(m.t, QV2_SOURCE_MEMORY, buffer.data(), u32(buffer.size())))
                       return QV2Failure();
                   TransformHandle back = QV2LoadTransform(QV2_SOURCE_MEMORY, buffer.data());
                   if (back == nullptr) return QV2Failure();
                   const std::string result = Digest(back);
                   QV2DeleteTransform(back);
                   return Ok(result);
               },
               [&] { m.Drop(); }});
    }
}

TEST(AllocationFailure, DeviceLinkExport) {
    const std::string path = TempPath("link.icc");
    for (Made &m : EachKind()) {
        for (u32 type : {QV2_LUT_MFT2, QV2_LUT_MFT1}) {
            if (type == QV2_LUT_MFT1 && (m.mode == QV2_BUILD_LUT16 || m.mode == QV2_BUILD_MATRIX16))
                continue;  // mft1 takes 8-bit objects only
            const std::string name =
                "mode " + std::to_string(m.mode) + (type == QV2_LUT_MFT1 ? " mft1" : " mft2");
            Sweep({name.c_str(), [&] { m.Make(); },
                   [&] {
                       if (!QV2SaveTransformToIcc(m.t, type, path.c_str())) return QV2Failure();
                       return Ok(ProfileDigest(path));
                   },
                   [&] {
                       m.Drop();
                       RemoveWithBackup(path);
                   }});
        }
    }
}

TEST(AllocationFailure, ExpandingTransforms) {
    // A 3-to-3 transform of each kind widened to 3 inputs and 4 outputs (the matrix-shaper
    // kinds are sampled into grids on the way); a failed expansion keeps the old object.
    for (Made &m : EachKind()) {
        if (m.mode == QV2_BUILD_LUT8 || m.mode == QV2_BUILD_LUT16)
            m.chain.names = {"sRGB.icm", "ClayRGB1998.icm"};
        u32 kind = 0, size = 0;
        Sweep({("mode " + std::to_string(m.mode)).c_str(),
               [&] {
                   m.Make();
                   kind = m.t->record->kind;
                   size = QV2GetTransformSize(m.t);
               },
               [&] {
                   if (QV2ExpandTransform(m.t, 3, 4)) return Ok(Digest(m.t));
                   const Outcome out = QV2Failure();
                   EXPECT_EQ(m.t->record->kind, kind);
                   EXPECT_EQ(QV2GetTransformSize(m.t), size);
                   return out;
               },
               [&] { m.Drop(); }});
    }
}

TEST(AllocationFailure, SavingHardwareTables) {
    const std::string path = TempPath("table.hlut");
    Made m{{{"sRGB.icm", "default_cmyk.icc"}, {}}, QV2_BUILD_LUT8};
    std::vector<u8> buffer;
    for (u32 kind : {QV2_SOURCE_FILE, QV2_SOURCE_MEMORY}) {
        Sweep({kind == QV2_SOURCE_FILE ? "file" : "memory", [&] { m.Make(); },
               [&] {
                   buffer.assign(QV2GetHWSize(m.t), 0);
                   void *destination =
                       kind == QV2_SOURCE_FILE ? (void *)path.c_str() : (void *)buffer.data();
                   if (!QV2SaveTransformToHW(m.t, kind, destination, u32(buffer.size()),
                                             QV2_BYTE_ORDER_BIG_ENDIAN))
                       return QV2Failure();
                   return Ok(Digest(kind == QV2_SOURCE_FILE ? ReadFile(path) : buffer));
               },
               [&] {
                   m.Drop();
                   std::remove(path.c_str());
               }});
    }
}

// A unit's source records: a file, a memory block or a built-in standard profile.
struct Sources {
    std::vector<Bytes> images;
    std::vector<std::string> paths;
    std::vector<ProfileSource> records;
    std::vector<const ProfileSource *> pointers;
    Sources &File(const char *name) {
        paths.push_back(DataPath(name));
        records.push_back({QV2_PROFILE_FROM_FILE, 0, nullptr});
        return *this;
    }
    Sources &Memory(const char *name) {
        images.push_back(ReadFile(DataPath(name)));
        records.push_back({QV2_PROFILE_FROM_MEMORY, 0, nullptr});
        return *this;
    }
    Sources &Standard(u32 number) {
        records.push_back({QV2_PROFILE_FROM_STANDARD, number, nullptr});
        return *this;
    }
    // Points the records at their names and blocks once every one is in place.
    const ProfileSource *const *Get() {
        size_t file = 0, memory = 0;
        pointers.clear();
        for (ProfileSource &r : records) {
            if (r.sourceType == QV2_PROFILE_FROM_FILE) r.sourcePointer = paths[file++].c_str();
            if (r.sourceType == QV2_PROFILE_FROM_MEMORY) {
                r.sourcePointer = images[memory].data();
                r.sourceValue = u32(images[memory++].size());
            }
            pointers.push_back(&r);
        }
        return pointers.data();
    }
};

TEST(AllocationFailure, HardwareColourMatching) {
    const std::string path = TempPath("hardware");
    const u32 intents[1] = {QV2_INTENT_PERCEPTUAL};
    struct Case {
        const char *name;
        u16 options;
        bool standardSource;  // the built-in sRGB-like profile instead of sRGB.icm
    };
    const Case cases[] = {{"memory HLUT", CMP_HW_MEMORY | CMP_HW_HLUT, false},
                          {"file HLUT", CMP_HW_HLUT, false},
                          {"mft1 link, expanded", CMP_HW_EXPAND, true}};
    for (const Case &c : cases) {
        Sources sources;
        if (c.standardSource)
            sources.Standard(24);
        else
            sources.File("sRGB.icm");
        sources.Memory("default_cmyk.icc");
        Sweep({c.name, nullptr,
               [&] {
                   HardwareTable table{};
                   const u16 status = CMPHardwareColorMatching_init(
                       &table, 2, intents, sources.Get(), c.options, path.c_str());
                   if (status != 0) return Failed(status);
                   // What the table holds: the image itself, or the name of the file written.
                   const u8 *data = static_cast<const u8 *>(table.data);
                   const std::string result =
                       "type " + std::to_string(table.type) + ", " +
                       (table.type == 2 ? Digest(std::vector<u8>(data, data + table.size))
                                        : ProfileDigest(path));
                   CMPHardwareColorMatching_end(&table);
                   return Ok(result);
               },
               [&] { RemoveWithBackup(path); }, OnlyNoMemory});
    }
}

// ----- colour-matching units -----

constexpr u32 UNIT = 3;

// A unit's transform as a result; the unit is ended afterwards.
Outcome UnitResult(u16 status) {
    if (status != 0) {
        EXPECT_EQ(units[UNIT], nullptr) << "a failed initialiser must leave the unit empty";
        return Failed(status);
    }
    const std::string result = Digest(units[UNIT]);
    CMPColorMatching_end(UNIT);
    return Ok(result);
}

// What an 8-bit automatic build gives when it falls back to the lookup-table route.
std::string LutFallback(std::vector<std::string> names, u32 intent) {
    Chain chain{std::move(names), {}};
    chain.Open();
    const std::vector<u32> intents(chain.handles.size(), intent);
    const std::vector<u32> codes(chain.handles.size() - 1, LINK_AUTO);
    void *object =
        BuildLut8(chain.handles.data(), intents.data(), codes.data(), u32(chain.handles.size()));
    chain.Close();
    if (object == nullptr) return "no fallback";
    // Registered, as the getters answer only for registered handles.
    TransformHandle h = RegisterObject(object);
    if (h == nullptr) return "no fallback";
    const std::string result = Digest(h);
    QV2DeleteTransform(h);
    return result;
}

TEST(AllocationFailure, ColourMatchingUnits) {
    const std::string link = TempPath("unit-link.icc"), inner = TempPath("unit-inner.qv2");
    const u32 perceptual = QV2_INTENT_PERCEPTUAL;
    Sources matrix, lut, proof;
    matrix.File("sRGB.icm").Memory("ClayRGB1998.icm");
    lut.Standard(24).File("test-cmyk-press.icc");
    proof.Standard(24).Memory("default_cmyk.icc").Standard(24);
    const u32 proofIntents[2] = {QV2_INTENT_RELATIVE, QV2_INTENT_ABSOLUTE};

    Sweep({"init, matrix-shaper", nullptr,
           [&] {
               const ProfileSource *const *s = matrix.Get();
               return UnitResult(CMPColorMatching_init(UNIT, perceptual, s[0], s[1]));
           },
           nullptr, OnlyNoMemory, LutFallback({"sRGB.icm", "ClayRGB1998.icm"}, perceptual)});
    Sweep({"init16, built-in to press", nullptr,
           [&] {
               const ProfileSource *const *s = lut.Get();
               return UnitResult(CMPColorMatching_init16(UNIT, perceptual, s[0], s[1]));
           },
           nullptr});
    Sweep(
        {"proof chain", nullptr,
         [&] { return UnitResult(CMPColorMatching_Proofinit(UNIT, 3, proofIntents, proof.Get())); },
         nullptr});

    // A device link written by the library, then loaded as a unit's only profile.
    {
        const ProfileSource *const *s = matrix.Get();
        ASSERT_EQ(CMPColorMatching_init(UNIT, perceptual, s[0], s[1]), 0);
        ASSERT_EQ(CMPSaveDeviceLinkProfile(UNIT, link.c_str()), 0);
        ASSERT_EQ(CMPColorMatching_end(UNIT), 0);
    }
    Sweep({"device link", nullptr,
           [&] { return UnitResult(CMPLoadDeviceLinkProfile(UNIT, link.c_str())); }, nullptr});

    // Saving a unit's transform and its device link, and loading the transform file back.
    auto fill = [&] {
        const ProfileSource *const *s = matrix.Get();
        ASSERT_EQ(CMPColorMatching_init(UNIT, perceptual, s[0], s[1]), 0);
    };
    auto empty = [&] {
        CMPColorMatching_end(UNIT);
        std::remove(inner.c_str());
        RemoveWithBackup(link);
    };
    Sweep({"save inner table", fill,
           [&] {
               const u16 status = CMPSaveInnerLut(UNIT, inner.c_str());
               return status == 0 ? Ok(Digest(ReadFile(inner))) : Failed(status);
           },
           empty});
    Sweep({"save device link", fill,
           [&] {
               const u16 status = CMPSaveDeviceLinkProfile(UNIT, link.c_str());
               return status == 0 ? Ok(ProfileDigest(link)) : Failed(status);
           },
           empty});
    Sweep({"load inner table",
           [&] {
               fill();
               ASSERT_EQ(CMPSaveInnerLut(UNIT, inner.c_str()), 0);
               CMPColorMatching_end(UNIT);
           },
           [&] { return UnitResult(CMPLoadInnerLut(UNIT, inner.c_str())); }, empty});
}

}  // namespace
