/*
 * Tests number conversion to fixed point, byte-order conversion of whole elements, and the getters
 * and setters between a tag directory and plain views. Read tests build an image from tags, open
 * it, load the directory and ask the getters. Write tests start from an empty profile, set tags,
 * and check the stored nodes as well as what the getters return. Loaded and written elements are
 * in host byte order, so LoadAt reads their fields. A refused call returns 0 and leaves its reason
 * in the shared profileError, to be read before another call can replace it.
 */
#include "profile/tag_elements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "profile/profile.h"
#include "qv2/api.h"
#include "support/profile_fixtures.h"

using namespace qv2;

using namespace fixture;

namespace {

// An empty profile that accepts tags, whereas one opened from an image refuses the setters with
// QV2_ERR_NO_TAG. Node gives the directory entry itself, or null when the tag is absent, so a test
// can check sizes and raw bytes that the getters do not show.
struct Writable {
    ProfileHandle h = ProfileCreate(nullptr);
    ~Writable() { ProfileRelease(h, false); }
    const TagNode *Node(u32 tag) const { return ProfileFindTag(h->profile, tag); }
};

// The image is declared before the handle because members are initialised in that order and the
// open call takes the image's data. The destructor body closes the handle before the members are
// destroyed, so the bytes outlive it.
struct Loaded {
    Bytes image;
    ProfileHandle h;
    explicit Loaded(const std::vector<Tag> &tags)
        : image(Image(tags)),
          h(QV2OpenICCProfile(QV2_SOURCE_MEMORY, image.data(), u32(image.size()))) {
        EXPECT_EQ(ProfileLoadTags(h, TAGS_ALL), 1u);
    }
    ~Loaded() { QV2CloseProfile(h); }
};

}  // namespace

// The value is scaled by 256 or 65536 and the fraction dropped: 2.2 x 256 = 563.2 gives 563, or
// 0x0233, and -0.0013 x 65536 = -85.2 gives -85, where rounding down would give -86. Values out of
// range stop at the nearer end of the format, and NaN gives 0.
TEST(FixedPoint, TruncatesTowardZeroAndSaturates) {
    EXPECT_EQ(ToFixed16(2.2, FIXED_U8F8), 0x0233);
    EXPECT_EQ(ToFixed16(1.8, FIXED_U8F8), 0x01CC);
    EXPECT_EQ(ToFixed16(255.99609375, FIXED_U8F8), 0xFFFF);
    EXPECT_EQ(ToFixed16(256.0, FIXED_U8F8), 0xFFFF);
    EXPECT_EQ(ToFixed16(-0.5, FIXED_U8F8), 0);
    EXPECT_EQ(ToFixed32(0.9642, FIXED_S15F16), 0xF6D5u);
    EXPECT_EQ(ToFixed32(0.8249, FIXED_S15F16), 0xD32Cu);
    EXPECT_EQ(s32(ToFixed32(-0.0013, FIXED_S15F16)), -85);
    EXPECT_EQ(ToFixed32(1.0, FIXED_S15F16), 0x10000u);
    EXPECT_EQ(ToFixed32(32768.0, FIXED_S15F16), 0x7FFFFFFFu);
    EXPECT_EQ(ToFixed32(-32768.0, FIXED_S15F16), 0x80000000u);
    EXPECT_EQ(ToFixed32(-40000.0, FIXED_S15F16), 0x80000000u);
    // Just inside the limit: 32767.99998 x 65536 is about 2147483646.7, so truncation gives
    // 0x7FFFFFFE, not the saturated 0x7FFFFFFF.
    EXPECT_EQ(ToFixed32(32767.99998, FIXED_S15F16), 0x7FFFFFFEu);
    EXPECT_EQ(ToFixed32(std::nan(""), FIXED_S15F16), 0u);
    EXPECT_EQ(ToFixed32(1.0, FIXED_U8F8), 0u);  // unknown format
}

// Each type converts exactly the fields its layout names; converting back gives the original.
TEST(ConvertElement, ByTypeAndItsOwnInverse) {
    struct Case {
        const char *what;
        Bytes file;
        std::vector<std::pair<u32, u32>> words;  // (offset, host value) to check
        std::vector<std::pair<u32, u16>> halves;
    };
    Bytes sig = Element(TYPE_SIG, 12);
    Put32(sig, 8, Sig("CRT "));
    Bytes desc = Element(TYPE_DESC, 12 + 4 + 90);
    Put32(desc, 8, 4);
    std::memcpy(desc.data() + 12, "abc", 4);
    std::vector<Case> cases = {
        {"XYZ", Xyz(0x10000, 2, 0xFFFFFFFE, 32), {{8, 0x10000}, {12, 2}, {16, 0xFFFFFFFE}}, {}},
        {"curv", Curve({0x0102, 0xFFFE}), {{8, 2}}, {{12, 0x0102}, {14, 0xFFFE}}},
        {"mft2",
         Mft2(1, 1, 2, 2, 2),
         {{12, 0x10000}, {16, 0}},
         {{48, 2}, {50, 2}, {54, 1}, {60, 4}}},
        {"mft1", Mft1(1, 1, 2), {{12, 0x10000}}, {}},
        {"sig", sig, {{8, Sig("CRT ")}}, {}},
        {"desc", desc, {{8, 4}}, {}},
        {"text", Text("hello"), {}, {}},
        {"other", Xyz(1, 2, 3), {}, {}},
    };
    Put32(cases.back().file, 0, Sig("sf32"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        u32 size = u32(c.file.size());
        // The 0xCD fill makes a byte that the converter skips show up in the comparison instead of
        // passing as a zero.
        Bytes host(size, 0xCD), back(size, 0xCD);
        u32 type = ReadBE(c.file, 0);
        ConvertElement(c.file.data(), host.data(), type, size);
        EXPECT_EQ(LoadAt<u32>(host.data(), 0), type);
        for (auto [at, v] : c.words) EXPECT_EQ(LoadAt<u32>(host.data(), at), v) << at;
        for (auto [at, v] : c.halves) EXPECT_EQ(LoadAt<u16>(host.data(), at), v) << at;
        ConvertElement(host.data(), back.data(), type, size);
        // The XYZ layout ends at 8 + 3 x 4 = 20 bytes while this case is 32 bytes long, so
        // comparing the full size would meet the 0xCD fill.
        std::size_t compared = type == TYPE_XYZ ? 20 : size;  // nothing beyond offset 20
        EXPECT_EQ(std::memcmp(back.data(), c.file.data(), compared), 0);
    }
    // 'mft1' tables and 'desc' text are copied as they stand.
    Bytes m = Mft1(1, 1, 2), mh(m.size());
    ConvertElement(m.data(), mh.data(), TYPE_MFT1, u32(m.size()));
    EXPECT_EQ(std::memcmp(mh.data() + 8, m.data() + 8, 4), 0);
    EXPECT_EQ(std::memcmp(mh.data() + 48, m.data() + 48, m.size() - 48), 0);
}

TEST(ConvertElement, NeverPassesTheGivenSize) {
    // Each element is converted over a size smaller than its fixed part into a block of exactly
    // that size; the sanitizer run catches any access beyond it.
    for (u32 type : {TYPE_XYZ, TYPE_CURV, TYPE_MFT1, TYPE_MFT2, TYPE_TEXT, TYPE_DESC, TYPE_SIG}) {
        for (u32 size : {0u, 3u, 5u, 9u, 13u, 21u, 49u, 51u}) {
            Bytes src = Element(type, 64);
            // The fill also turns a count at offset 8 into 0x78787878, so a loop that trusted the
            // count instead of the size would run far out of the block.
            std::memset(src.data() + 8, 'x', 56);  // a 'text' without NUL
            u8 *dst = static_cast<u8 *>(AllocBlock(size ? size : 1));
            ConvertElement(src.data(), dst, type, size);
            FreeBlock(dst);
        }
    }
}

TEST(Getters, AbsentTagWrongTypeAndUntouchedViews) {
    Loaded p({{Sig("rTRC"), Xyz(1, 2, 3)},
              {Sig("gTRC"), Curve({})},
              {Sig("bTRC"), Curve({0x0233})},
              {Sig("wtpt"), Xyz(5, 6, 7, 40)},
              {Sig("A2B0"), Mft1(3, 3, 2)}});
    // No curve in this image has a count of 77, so a failed getter that writes to the view is
    // noticed.
    CurveView c{77, reinterpret_cast<const u16 *>(&c)};
    EXPECT_EQ(GetCurveTag(p.h, Sig("rTRC"), &c), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    EXPECT_EQ(GetCurveTag(p.h, Sig("iTRC"), &c), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_NOT_FOUND);
    EXPECT_EQ(c.count, 77u);  // left untouched
    ASSERT_EQ(GetCurveTag(p.h, Sig("gTRC"), &c), 1u);
    // A curve without entries is valid and means the identity. Its pointer is null, so a caller
    // has to look at count before reading entries.
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.entries, nullptr);
    ASSERT_EQ(GetCurveTag(p.h, Sig("bTRC"), &c), 1u);
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.entries[0], 0x0233);

    u32 x = 0, y = 0, z = 0;
    ASSERT_EQ(GetXYZTag(p.h, Sig("wtpt"), &x, &y, &z), 1u);  // only the first number
    EXPECT_EQ(x, 5u);
    EXPECT_EQ(y, 6u);
    EXPECT_EQ(z, 7u);
    EXPECT_EQ(GetXYZTag(p.h, Sig("bkpt"), &x, &y, &z), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_NOT_FOUND);
    EXPECT_EQ(GetXYZTag(p.h, Sig("gTRC"), &x, &y, &z), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);

    LutView w;
    EXPECT_EQ(GetLut16Tag(p.h, Sig("A2B0"), &w), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    LutView v;
    ASSERT_EQ(GetLut8Tag(p.h, Sig("A2B0"), &v), 1u);
    EXPECT_EQ(v.matrix[0], 0x10000);
    // Three input tables of 256 bytes take 768, and 2 x 2 x 2 nodes of 3 outputs take 24. The ramp
    // keeps the low byte of each position, so the grid starts at 768 mod 256 = 0.
    EXPECT_EQ(v.clut8 - v.inputTables8, 768);
    EXPECT_EQ(v.outputTables8 - v.clut8, 24);
    EXPECT_EQ(v.clut8[0], u8(768));  // the ramp continues across the tables

    profileError = 0;
    EXPECT_EQ(GetLut8Tag(nullptr, Sig("A2B0"), &v), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(GetLut8Tag(p.h, Sig("A2B0"), nullptr), 0u);
    EXPECT_EQ(GetXYZTag(p.h, Sig("wtpt"), &x, nullptr, &z), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
}

// With 0 inputs the grid has 5^0 = 1 node of 2 values, and it starts where the input tables would,
// as there are none. The first output entry is therefore number 2 of the ramp.
TEST(Getters, NoInputsMeansOneGridNode) {
    Loaded p({{Sig("A2B0"), Mft2(0, 2, 5, 0, 3)}});
    LutView v;
    ASSERT_EQ(GetLut16Tag(p.h, Sig("A2B0"), &v), 1u);
    EXPECT_EQ(v.clut16, v.inputTables16);
    EXPECT_EQ(v.outputTables16 - v.clut16, 2);
    EXPECT_EQ(v.outputTables16[0], 2);
}

TEST(Setters, SizesAndLayouts) {
    Writable w;
    CurveView gamma{1, nullptr};
    u16 entry = 0x0233;
    gamma.entries = &entry;
    ASSERT_EQ(SetCurveTag(w.h, Sig("rTRC"), &gamma), 1u);
    EXPECT_EQ(w.Node(Sig("rTRC"))->size, 14u);
    CurveView back;
    ASSERT_EQ(GetCurveTag(w.h, Sig("rTRC"), &back), 1u);
    EXPECT_EQ(back.count, 1u);
    EXPECT_EQ(back.entries[0], 0x0233);
    EXPECT_NE(back.entries, &entry);  // copied, not kept

    ASSERT_EQ(SetDescriptionTag(w.h, "abcdefghijklmnopqrstuvwx"), 1u);
    const TagNode *d = w.Node(Sig("desc"));
    // The 24 letters and their NUL take 25 bytes after the first 12, and 78 zero bytes follow,
    // from offset 37 to 114: 12 + 25 + 78 = 115.
    EXPECT_EQ(d->size, 115u);
    EXPECT_EQ(LoadAt<u32>(d->element, 0), TYPE_DESC);
    EXPECT_EQ(LoadAt<u32>(d->element, 8), 25u);
    EXPECT_STREQ(reinterpret_cast<const char *>(d->element + 12), "abcdefghijklmnopqrstuvwx");
    for (u32 k = 37; k < 115; ++k) EXPECT_EQ(d->element[k], 0) << k;

    ASSERT_EQ(SetCprtTag(w.h, "free"), 1u);
    const TagNode *t = w.Node(Sig("cprt"));
    EXPECT_EQ(t->size, 13u);
    EXPECT_EQ(LoadAt<u32>(t->element, 0), TYPE_TEXT);
    EXPECT_STREQ(reinterpret_cast<const char *>(t->element + 8), "free");

    ASSERT_EQ(SetXYZTag(w.h, Sig("wtpt"), 1, 2, 3), 1u);
    EXPECT_EQ(w.Node(Sig("wtpt"))->size, 20u);

    // A sequence with no entries is written as a bare 12-byte element. One that claims an entry is
    // refused and adds nothing to the directory.
    ProfileSequence empty{0, nullptr}, full{1, nullptr};
    ASSERT_EQ(SetSequenceTag(w.h, &empty), 1u);
    EXPECT_EQ(w.Node(Sig("pseq"))->size, 12u);
    EXPECT_EQ(LoadAt<u32>(w.Node(Sig("pseq"))->element, 0), TYPE_PSEQ);
    EXPECT_EQ(SetSequenceTag(w.h, &full), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_NO_TAG);

    // These are rTRC, desc, cprt, wtpt and pseq; the refused calls around this line must not
    // change the count.
    EXPECT_EQ(w.h->profile->tagCount, 5u);
    EXPECT_EQ(SetCurveTag(w.h, Sig("gTRC"), nullptr), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(SetCprtTag(w.h, nullptr), 0u);
    EXPECT_EQ(w.h->profile->tagCount, 5u);
}

TEST(Setters, LookupTablesRoundTripAndReplaceA2B0) {
    Writable w;
    // Sizes follow from the channels and the grid: 3 inputs x 256, 2^3 nodes x 4 outputs, and 4
    // outputs x 256. The ramps differ, so tables stored in the wrong place would be noticed.
    u8 in8[3 * 256], grid8[8 * 4], out8[4 * 256];
    for (u32 k = 0; k < sizeof in8; ++k) in8[k] = u8(k);
    for (u32 k = 0; k < sizeof grid8; ++k) grid8[k] = u8(200 + k);
    for (u32 k = 0; k < sizeof out8; ++k) out8[k] = u8(k * 3);
    LutView v8{};
    v8.elementType = TYPE_MFT1;
    v8.inputChannels = 3;
    v8.outputChannels = 4;
    v8.gridPoints = 2;
    v8.matrix[0] = v8.matrix[4] = v8.matrix[8] = 0x10000;
    v8.inputTables8 = in8;
    v8.clut8 = grid8;
    v8.outputTables8 = out8;
    ASSERT_EQ(SetLutTag(w.h, &v8), 1u);
    const TagNode *n = w.Node(Sig("A2B0"));
    EXPECT_EQ(n->size, 48u + 768 + 32 + 1024);
    LutView r8;
    ASSERT_EQ(GetLut8Tag(w.h, Sig("A2B0"), &r8), 1u);
    EXPECT_EQ(std::memcmp(r8.inputTables8, in8, sizeof in8), 0);
    EXPECT_EQ(std::memcmp(r8.clut8, grid8, sizeof grid8), 0);
    EXPECT_EQ(std::memcmp(r8.outputTables8, out8, sizeof out8), 0);
    EXPECT_EQ(r8.matrix[4], 0x10000);

    // The view below has two inputs, so ten of these fifteen entries are stored and the comparison
    // covers 2 x 10 bytes.
    u16 in16[3 * 5], grid16[9 * 2], out16[2 * 7];
    for (u32 k = 0; k < 15; ++k) in16[k] = u16(k * 1000);
    for (u32 k = 0; k < 18; ++k) grid16[k] = u16(60000 + k);
    for (u32 k = 0; k < 14; ++k) out16[k] = u16(k);
    LutView v16{};
    v16.elementType = TYPE_MFT2;
    v16.inputChannels = v16.outputChannels = 2;
    v16.gridPoints = 3;
    for (u32 k = 0; k < 9; ++k) v16.matrix[k] = s32(k + 1);
    v16.inputEntries = 5;
    v16.outputEntries = 7;
    v16.inputTables16 = in16;
    v16.clut16 = grid16;
    v16.outputTables16 = out16;
    ASSERT_EQ(SetLutTag(w.h, &v16), 1u);
    EXPECT_EQ(w.h->profile->tagCount, 1u);  // replaced, not added
    n = w.Node(Sig("A2B0"));
    EXPECT_EQ(n->size, 52u + 2 * (5 * 2 + 9 * 2 + 7 * 2));
    EXPECT_EQ(GetLut8Tag(w.h, Sig("A2B0"), &r8), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_TAG_TYPE);
    LutView r16;
    ASSERT_EQ(GetLut16Tag(w.h, Sig("A2B0"), &r16), 1u);
    EXPECT_EQ(r16.inputEntries, 5);
    EXPECT_EQ(r16.outputEntries, 7);
    EXPECT_EQ(std::memcmp(r16.inputTables16, in16, 2 * 10), 0);
    EXPECT_EQ(std::memcmp(r16.clut16, grid16, sizeof grid16), 0);
    EXPECT_EQ(std::memcmp(r16.outputTables16, out16, sizeof out16), 0);
    EXPECT_EQ(r16.matrix[8], 9);

    // A view that names tables it does not provide, or tables too large to describe.
    LutView missing = v8;
    missing.clut8 = nullptr;
    EXPECT_EQ(SetLutTag(w.h, &missing), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
    // The buffers are still those of the small view, so the refusal has to come from the sizes
    // alone, before any table is read.
    LutView huge = v8;
    huge.inputChannels = 255;
    huge.gridPoints = 255;
    EXPECT_EQ(SetLutTag(w.h, &huge), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
    LutView other = v8;
    other.elementType = TYPE_CURV;
    EXPECT_EQ(SetLutTag(w.h, &other), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(GetLut16Tag(w.h, Sig("A2B0"), &r16), 1u);  // the directory is as it was
}

TEST(Setters, RefusedOnReadProfilesAndWhenMemoryRunsOut) {
    Loaded r({{Sig("wtpt"), Xyz(1, 2, 3)}});
    u32 before = r.h->profile->tagCount;
    CurveView c{0, nullptr};
    ProfileSequence s{0, nullptr};
    // A zeroed view names no element type that SetLutTag takes, yet the expected error is
    // QV2_ERR_NO_TAG and not QV2_ERR_INVALID_ARG: being open for reading is decided first. The
    // setters run in order while the array is built, so the error read after the loop is the last
    // one's.
    LutView v8{};
    LutView v16{};
    struct Case {
        const char *what;
        u32 result;
    } cases[] = {
        {"curve", SetCurveTag(r.h, Sig("rTRC"), &c)},
        {"xyz", SetXYZTag(r.h, Sig("wtpt"), 0, 0, 0)},
        {"seq", SetSequenceTag(r.h, &s)},
        {"desc", SetDescriptionTag(r.h, "x")},
        {"cprt", SetCprtTag(r.h, "x")},
        {"lut8", SetLutTag(r.h, &v8)},
        {"lut16", SetLutTag(r.h, &v16)},
    };
    for (const Case &k : cases) EXPECT_EQ(k.result, 0u) << k.what;
    EXPECT_EQ(ProfileLastError(), QV2_ERR_NO_TAG);
    EXPECT_EQ(r.h->profile->tagCount, before);
    u32 x, y, z;
    ASSERT_EQ(GetXYZTag(r.h, Sig("wtpt"), &x, &y, &z), 1u);
    EXPECT_EQ(x, 1u);

    Writable w;
    ASSERT_EQ(SetXYZTag(w.h, Sig("wtpt"), 1, 2, 3), 1u);
    for (u32 n = 1; n <= 2; ++n) {
        // The first round fails the element's block, the second the node's, and after both the
        // directory must look as if the call had not been made. The failure is switched off before
        // the checks so that it cannot reach a later allocation.
        SetAllocFailure(n);
        EXPECT_EQ(SetXYZTag(w.h, Sig("rXYZ"), 4, 5, 6), 0u) << n;  // element, then node
        SetAllocFailure(0);
        EXPECT_EQ(ProfileLastError(), QV2_ERR_NO_MEMORY);
        EXPECT_EQ(w.h->profile->tagCount, 1u);
        EXPECT_EQ(w.Node(Sig("rXYZ")), nullptr);
    }
}

// A loaded element that does not hold what it describes is never handed out: elements placed
// in the directory by hand (not through the reader's checks) are checked again by the getters.
TEST(Getters, ElementsThatDoNotFitAreRefused) {
    Writable w;
    // Converts a file-order element into a block of its own and gives that block to the directory.
    // It is not freed here, because the profile owns it once ProfileSetTag succeeds.
    auto put = [&](u32 tag, Bytes file) {
        u8 *e = static_cast<u8 *>(AllocBlock(file.size()));
        ConvertElement(file.data(), e, ReadBE(file, 0), u32(file.size()));
        ASSERT_EQ(ProfileSetTag(w.h->profile, e, tag, u32(file.size())), 1u);
    };
    put(Sig("rTRC"), Curve({1, 2}, 5));
    put(Sig("A2B0"), Mft2(3, 3, 9, 2, 2, -2));
    put(Sig("B2A0"), Mft1(3, 3, 9, -1));
    CurveView c;
    EXPECT_EQ(GetCurveTag(w.h, Sig("rTRC"), &c), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
    LutView v16;
    EXPECT_EQ(GetLut16Tag(w.h, Sig("A2B0"), &v16), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
    LutView v8;
    EXPECT_EQ(GetLut8Tag(w.h, Sig("B2A0"), &v8), 0u);
    EXPECT_EQ(ProfileLastError(), QV2_ERR_FILE_DATA);
}

// 33^3 = 35937 nodes fit, while 255^15 and 20^8 = 25,600,000,000 nodes pass 32 bits and give 0,
// which no real element size can be. LutGridNodes follows the same rule: 255^4 would still fit,
// 255^5 does not, and 0 inputs give one node.
TEST(ElementSizes, OverflowGivesZero) {
    EXPECT_EQ(Lut8ElementSize(3, 4, 33), 48u + 768 + 33 * 33 * 33 * 4 + 1024);
    EXPECT_EQ(Lut16ElementSize(4, 3, 9, 256, 4096), 52u + 2 * (1024 + 6561 * 3 + 4096 * 3));
    EXPECT_EQ(Lut8ElementSize(15, 15, 255), 0u);
    EXPECT_EQ(Lut16ElementSize(8, 15, 20, 65535, 65535), 0u);
    EXPECT_EQ(LutGridNodes(255, 5), 0u);
    EXPECT_EQ(LutGridNodes(17, 4), 83521u);
    EXPECT_EQ(LutGridNodes(7, 0), 1u);
}
