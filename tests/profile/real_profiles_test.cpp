// The reader on real profiles, checked against Little CMS reading the same files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "qv2/api.h"
#include "support/profile_fixtures.h"
#include "support/reference_tools.h"

using namespace qv2;

using namespace fixture;

namespace {

// The CMYK, Lab and table-based entries may lack some of the XYZ and curve tags, so the header
// test compares absence as well as values.
const char *const PROFILES[] = {
    "sRGB.icm",         "ClayRGB1998.icm", "ProPhoto.icm",        "scrgb.icc",
    "default_cmyk.icc", "lab.icc",         "test-cmyk-press.icc", "test-rgb-lut.icc"};

// A file that cannot be opened gives an empty Bytes rather than an error, so a missing profile
// shows up only in the caller's later checks.
Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

#if defined(QV2_HAVE_LCMS2)
// Closes the reference handle even when a failed ASSERT returns from the test early. A failed open
// leaves h null, which the destructor skips.
struct Lcms {
    cmsHPROFILE h;
    explicit Lcms(const std::string &path) : h(cmsOpenProfileFromFile(path.c_str(), "r")) {}
    ~Lcms() {
        if (h) cmsCloseProfile(h);
    }
};

// The cast to signed comes first so that words with the top bit set turn negative: 0xFFFF8000
// becomes -32768 / 65536 = -0.5.
double Fixed(u32 word) { return s32(word) / 65536.0; }

#endif

}  // namespace

TEST(RealProfiles, HeaderAndDirectoryAgreeWithLittleCms) {
#if !defined(QV2_HAVE_LCMS2)
    GTEST_SKIP() << NO_LITTLE_CMS;
#else
    for (const char *name : PROFILES) {
        SCOPED_TRACE(name);
        std::string path = DataPath(name);
        Lcms ref(path);
        ASSERT_NE(ref.h, nullptr);
        ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_FILE, path.c_str(), 0);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(ProfileLoadTags(p, TAGS_ALL), 1u);
        const IccHeader *h = ProfileGetHeader(p);
        EXPECT_EQ(h->version, cmsGetEncodedICCversion(ref.h));
        EXPECT_EQ(h->deviceClass, u32(cmsGetDeviceClass(ref.h)));
        EXPECT_EQ(h->colourSpace, u32(cmsGetColorSpace(ref.h)));
        EXPECT_EQ(h->pcs, u32(cmsGetPCS(ref.h)));
        EXPECT_EQ(h->size, ReadFile(path).size());
        ProfileSummary s;
        ASSERT_EQ(ProfileGetSummary(p, &s), 1u);
        // Fatal on mismatch, because the loop below uses one index into both directories.
        ASSERT_EQ(s.tagCount, u32(cmsGetTagCount(ref.h)));
        // Each tag takes two words in pairs, with its signature at the even index, so tag 3 is at
        // pairs[6]. The order of the directory has to match too.
        for (u32 k = 0; k < s.tagCount; ++k)
            EXPECT_EQ(s.pairs[2 * k], u32(cmsGetTagSignature(ref.h, k))) << k;

        for (u32 tag : {Sig("wtpt"), Sig("bkpt"), Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")}) {
            // Little CMS owns what cmsReadTag returns; it lives until the reference profile is
            // closed and must not be freed here.
            auto *xyz = static_cast<cmsCIEXYZ *>(cmsReadTag(ref.h, cmsTagSignature(tag)));
            u32 x, y, z;
            u32 ok = GetXYZTag(p, tag, &x, &y, &z);
            EXPECT_EQ(ok != 0, xyz != nullptr) << std::hex << tag;
            // A tag missing on both sides counts as agreement. A one-sided absence was recorded
            // above, and skipping here avoids a null dereference.
            if (!ok || !xyz) continue;
            EXPECT_DOUBLE_EQ(Fixed(x), xyz->X);
            EXPECT_DOUBLE_EQ(Fixed(y), xyz->Y);
            EXPECT_DOUBLE_EQ(Fixed(z), xyz->Z);
        }
        for (u32 tag : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
            auto *curve = static_cast<cmsToneCurve *>(cmsReadTag(ref.h, cmsTagSignature(tag)));
            CurveView v;
            u32 ok = GetCurveTag(p, tag, &v);
            EXPECT_EQ(ok != 0, curve != nullptr);
            if (!ok || !curve) continue;
            if (v.count == 0) {
                EXPECT_EQ(v.entries, nullptr);
                EXPECT_TRUE(cmsIsToneCurveLinear(curve));
            } else if (v.count == 1) {
                // A single entry is a gamma in 1/256 steps, so 563 means about 2.199. Little CMS
                // estimates its exponent from the curve, hence the tolerance.
                EXPECT_NEAR(cmsEstimateGamma(curve, 0.001), v.entries[0] / 256.0, 0.01);
            } else {
                // The lengths must match before memcmp reads 2 * count bytes from both tables.
                ASSERT_EQ(u32(cmsGetToneCurveEstimatedTableEntries(curve)), v.count);
                const cmsUInt16Number *table = cmsGetToneCurveEstimatedTable(curve);
                EXPECT_EQ(std::memcmp(table, v.entries, 2 * v.count), 0);
            }
        }
        EXPECT_EQ(QV2CloseProfile(p), 1u);
    }
#endif
}

TEST(RealProfiles, LookupTableViews) {
    struct Case {
        const char *file;
        u32 tag;
        u32 type;
        u8 in, out, grid;
    } cases[] = {
        // Channel counts and grids as iccdump reports them.
        {"default_cmyk.icc", Sig("A2B0"), TYPE_MFT2, 4, 3, 9},
        {"default_cmyk.icc", Sig("B2A0"), TYPE_MFT1, 3, 4, 33},
        {"lab.icc", Sig("A2B0"), TYPE_MFT1, 3, 3, 2},
        {"test-cmyk-press.icc", Sig("B2A0"), TYPE_MFT2, 3, 4, 17},
        {"test-rgb-lut.icc", Sig("A2B0"), TYPE_MFT2, 3, 3, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Bytes image = ReadFile(DataPath(c.file));
        ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
        ASSERT_NE(p, nullptr);
        // The high half of a signature holds its first two characters, so this tells A2B tags from
        // B2A ones: "B2A0" gives 0x200 | 1 = 0x201.
        TagSelectMask mask = (c.tag >> 16 == (Sig("A2B0") >> 16) ? 0x100u : 0x200u) | 1u;
        ASSERT_EQ(ProfileLoadTags(p, mask), 1u);
        const TagNode *node = ProfileFindTag(p->profile, c.tag);
        ASSERT_NE(node, nullptr);
        // The views are checked by address against this pointer, which proves that they point into
        // the loaded element.
        const u8 *e = node->element;
        if (c.type == TYPE_MFT1) {
            LutView v;
            ASSERT_EQ(GetLut8Tag(p, c.tag, &v), 1u);
            LutView w;
            EXPECT_EQ(GetLut16Tag(p, c.tag, &w), 0u);
            EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
            EXPECT_EQ(v.inputChannels, c.in);
            EXPECT_EQ(v.outputChannels, c.out);
            EXPECT_EQ(v.gridPoints, c.grid);
            EXPECT_EQ(v.inputTables8, e + 48);
            // An 'mft1' has a 48-byte fixed part, then 256 bytes per input channel. For the CMYK
            // B2A0 case the grid starts at 48 + 768 = 816 and takes 33^3 * 4 = 143748 bytes, so
            // the output tables start at 144564.
            EXPECT_EQ(v.clut8, e + 48 + 256 * c.in);
            EXPECT_EQ(v.outputTables8, v.clut8 + Pow(c.grid, c.in) * c.out);
            EXPECT_LE(std::size_t(v.outputTables8 + 256 * c.out - e), node->size);
        } else {
            LutView v;
            ASSERT_EQ(GetLut16Tag(p, c.tag, &v), 1u);
            EXPECT_EQ(v.inputChannels, c.in);
            EXPECT_EQ(v.outputChannels, c.out);
            EXPECT_EQ(v.gridPoints, c.grid);
            // The fixed part is four bytes longer than in an 'mft1', since it also stores the two
            // table entry counts.
            EXPECT_EQ(reinterpret_cast<const u8 *>(v.inputTables16), e + 52);
            EXPECT_EQ(v.clut16, v.inputTables16 + v.inputEntries * c.in);
            // Pointer steps are in 16-bit entries here: nine points over four inputs and three
            // outputs make 9^4 * 3 = 19683 entries.
            EXPECT_EQ(v.outputTables16, v.clut16 + Pow(c.grid, c.in) * c.out);
            EXPECT_EQ(
                52 + 2 * std::size_t(v.outputTables16 + v.outputEntries * c.out - v.inputTables16),
                node->size);
            // Host order: the first input-table entry as stored big-endian in the file.
            u32 offset = 0;
            // Walks the raw directory independently of the reader: the count is at byte 128,
            // followed by 12-byte records of signature, offset and size.
            for (u32 k = 0; k < ReadBE(image, 128); ++k)
                if (ReadBE(image, 132 + 12 * k) == c.tag) offset = ReadBE(image, 136 + 12 * k);
            // Entry 1 lies at 52 + 2 = 54 bytes into the element. The comparison relies on image
            // still holding big-endian bytes after the load.
            EXPECT_EQ(v.inputTables16[1], u16((image[offset + 54] << 8) | image[offset + 55]));
            EXPECT_EQ(v.matrix[0], ReadBE(image, offset + 12));
        }
        QV2CloseProfile(p);
    }
}

// Corrupted copies of real profiles (a fixed-seed stream of byte changes in the tag table and
// the elements) either load or fail with a code; every view handed out stays inside its
// element. Run under the sanitizers, this finds any read past a block.
TEST(RealProfiles, CorruptedCopiesNeverReadOutside) {
    // The fixed seed makes every run damage the same bytes. An extra call to next() shifts all
    // later damage and so changes both totals.
    u32 seed = 12345, loaded = 0, refused = 0;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const char *name : {"sRGB.icm", "default_cmyk.icc", "test-rgb-lut.icc"}) {
        const Bytes original = ReadFile(DataPath(name));
        for (int round = 0; round < 300; ++round) {
            // Each round starts from the intact bytes, so damage does not build up.
            Bytes image = original;
            for (int k = 0; k < 4; ++k) {
                // Mostly the tag table, where the sizes, counts and offsets are.
                std::size_t span = (next() & 1) ? 132 + 12 * 20 : image.size();
                // The header's 128 bytes stay intact. The short span is 372, giving positions 128
                // to 371, so each profile must be at least that long.
                std::size_t at = 128 + next() % (span - 128);
                // The top byte is used because the low bits of such a generator repeat with short
                // periods.
                image[at] = u8(next() >> 24);
            }
            // Asks for no spare capacity, so that a read just past the image leaves the heap block
            // and the address sanitizer can report it.
            image.shrink_to_fit();
            ProfileHandle p = QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()));
            ASSERT_NE(p, nullptr);
            if (ProfileLoadTags(p, TAGS_ALL)) {
                ++loaded;
                for (const TagNode *n = p->profile->tags; n; n = n->next) {
                    const u8 *end = n->element + n->size;
                    LutView v8;
                    // Each getter is tried on every tag whatever its type; a view is examined only
                    // after its getter succeeds.
                    if (GetLut8Tag(p, n->signature, &v8)) {
                        // The output tables come last in the layout, so their end bounds the whole
                        // view.
                        EXPECT_LE(v8.outputTables8 + 256 * v8.outputChannels, end);
                    }
                    LutView v16;
                    if (GetLut16Tag(p, n->signature, &v16)) {
                        const u16 *last =
                            v16.outputTables16 + v16.outputEntries * v16.outputChannels;
                        EXPECT_LE(reinterpret_cast<const u8 *>(last), end);
                    }
                    CurveView c;
                    // A curve with no entries has no table to bound.
                    if (GetCurveTag(p, n->signature, &c) && c.count) {
                        EXPECT_LE(reinterpret_cast<const u8 *>(c.entries + c.count), end);
                    }
                }
            } else {
                ++refused;
                u32 code = ProfileLastError();
                EXPECT_TRUE(code == QV2_ERR_FILE_DATA || code == QV2_ERR_NO_TAG) << code;
            }
            QV2CloseProfile(p);
        }
    }
    // Both outcomes occur, so the stream exercises the checks.
    EXPECT_GT(loaded, 50u);
    // The two totals add up to 900 rounds. If either outcome became rare, the loop would pass
    // while testing little.
    EXPECT_GT(refused, 50u);
}
