// Device-link export: the layout of the profile, the tables of each object kind, refusals that
// write nothing, and what independent tools make of the result.
#include "persist/device_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "create/derived_transforms.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"
#include "profile/tag_elements.h"
#include "qv2/api.h"
#include "support/file_helpers.h"
#include "support/reference_tools.h"

using namespace qv2;

namespace {

constexpr u32 RGB = Sig("RGB ");
constexpr u32 CMYK = Sig("CMYK");
constexpr u32 LAB = Sig("Lab ");
constexpr u32 XYZ = Sig("XYZ ");

// Objects with recognisable tables: every entry is a known function of its index.
u16 In16(u32 c, u32 i) { return u16(i * 7u + c * 13u); }
// The cast to u16 wraps the value, so the grid is a sawtooth rather than a ramp: j = 3000 gives
// 93005, stored as 27469. A grid that is shifted or has its channels swapped therefore shows up as
// a mismatch.
u16 Grid16(u32 j) { return u16(j * 31u + 5u); }
// Falls as the index rises, so output tables cannot be mistaken for input tables; the XOR with c
// keeps the channels apart, as Out16(0, 16) is 65519 and Out16(1, 16) is 65518.
u16 Out16(u32 c, u32 i) { return u16((65535u - i) ^ c); }
// Subtracting c moves some entries across a byte boundary: entry 1 is 257, 256 and 255 for
// channels 0, 1 and 2, so the high bytes are 1, 1 and 0. Entry 0 of channel 1 wraps to 65535.
// Taking the high byte thus differs visibly from rounding or dividing.
u16 In8(u32 c, u32 i) { return u16(i * 257u - c); }
u8 Grid8(u32 j) { return u8(j * 13u + 1u); }
// Maps 4096 indices to bytes in runs of 16 equal values: for channel 0, indices 0 to 15 give 0,
// index 16 gives 1 and index 4095 gives 255.
u8 Out8(u32 c, u32 i) { return u8((i >> 4) ^ c); }
// Each row sums to 4100, just over the 4096 that stands for 1.0 in these matrices, so full-scale
// white lands slightly above the range.
constexpr s16 MATRIX[9] = {3000, 900, 200, 1500, 2500, 100, 100, 400, 3600};

using Object = BlockGuard<u8>;

// Writes the known patterns into an object that has already been allocated, finding each section
// through the offsets in its header. The grid size is fixed at 17 points here, so an object made
// with another grid size must not be passed in.
void Fill(void *o, u32 inSpace, u32 outSpace) {
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = inSpace;
    h.outputSpace = outSpace;
    const bool wide = h.signature == SIG_WL16 || h.signature == SIG_WM16;
    const bool lut = h.signature == SIG_WL16 || h.signature == SIG_WL08;
    // The 8-bit kinds are not uniformly narrow: their input tables have 256 entries of 16 bits,
    // while their output tables have 4096 entries of 8 bits.
    const u32 inEntries = wide ? 65536 : 256, outEntries = wide ? 65536 : 4096;
    // An offset of 0 marks a table that the object does not have, as with TABLES_NONE. Writing
    // through it would overwrite the header at the start of the block.
    if (h.inputOffset != 0) {
        u16 *t = ObjectSection<u16>(o, h.inputOffset);
        for (u32 c = 0; c < h.inputChannels; ++c)
            for (u32 i = 0; i < inEntries; ++i)
                t[c * inEntries + i] = wide ? In16(c, i) : In8(c, i);
    }
    if (lut) {
        // Counts grid entries, not nodes: three inputs give 4913 nodes, so 14739 entries for three
        // outputs and 19652 for four.
        const u32 n = GridNodeCount(17, h.inputChannels) * h.outputChannels;
        for (u32 j = 0; j < n; ++j) {
            if (wide)
                ObjectSection<u16>(o, h.gridOffset)[j] = Grid16(j);
            else
                ObjectSection<u8>(o, h.gridOffset)[j] = Grid8(j);
        }
    } else {
        // In matrix objects gridOffset leads to nine signed coefficients instead of a node grid,
        // and both matrix kinds receive the same ones. The sampling test relies on that to compare
        // both with a single expected grid.
        std::memcpy(ObjectSection<s16>(o, h.gridOffset), MATRIX, sizeof MATRIX);
    }
    // As with the input tables, an offset of 0 means that the object carries no output tables.
    if (h.outputOffset != 0) {
        for (u32 c = 0; c < h.outputChannels; ++c)
            for (u32 i = 0; i < outEntries; ++i) {
                if (wide)
                    ObjectSection<u16>(o, h.outputOffset)[c * outEntries + i] = Out16(c, i);
                else
                    ObjectSection<u8>(o, h.outputOffset)[c * outEntries + i] = Out8(c, i);
            }
    }
}

// Returns a bare block that the caller must take over, either with an Object guard or by passing
// it to RegisterObject.
void *Wl16(u32 in, u32 out, u32 tables, u32 inSpace = RGB, u32 outSpace = RGB) {
    void *o = NewLut16(in, out, 17, tables);
    Fill(o, inSpace, outSpace);
    return o;
}
void *Wl08(u32 in, u32 out, u32 inSpace = RGB, u32 outSpace = RGB) {
    void *o = NewLut8(in, out, 17);
    Fill(o, inSpace, outSpace);
    return o;
}
// Fixed at three channels in and out, because MATRIX is a 3 by 3 matrix.
void *Wm16(u32 tables, u32 inSpace = RGB, u32 outSpace = RGB) {
    void *o = NewMatrix16(3, 3, tables);
    Fill(o, inSpace, outSpace);
    return o;
}
void *Wm08(u32 inSpace = RGB, u32 outSpace = RGB) {
    void *o = NewMatrix8(3, 3);
    Fill(o, inSpace, outSpace);
    return o;
}

// A written device link opened again through the library's reader.
struct Link {
    ProfileHandle handle = nullptr;
    explicit Link(const std::string &name) {
        // Opening alone does not bring in the tag data, so the tags are loaded here as well. If
        // loading fails, the profile is closed and handle becomes null, which leaves tests a
        // single condition to check.
        handle = ProfileOpen(QV2_SOURCE_FILE, name.c_str(), 0);
        if (handle != nullptr && !ProfileLoadTags(handle, TAGS_ALL)) {
            ProfileClose(handle);
            handle = nullptr;
        }
    }
    ~Link() { ProfileClose(handle); }
};

// Gives each test an empty directory of its own and a cleared lastError, and checks afterwards
// that the test left no profile open.
class DeviceLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lastError = 0;
        // The count is compared with its value before the test instead of with zero, so profiles
        // held open elsewhere in the process do not matter.
        openBefore = OpenProfileCount();
    }
    void TearDown() override {
        // Disarms allocation failure even when a test stopped early at an ASSERT, so that it
        // cannot spill over into the next test.
        SetAllocFailure(0);
        // Locals of the test body, such as Link, are destroyed before TearDown runs, so a count
        // that is still higher here is a real leak.
        EXPECT_EQ(OpenProfileCount(), openBefore);
    }
    u32 openBefore = 0;
    TempDir dir{"qv2-link"};
};

// The 'cprt' element is 8 bytes of type and reserved field, the text and its terminating zero: 8 +
// 57 + 1 = 66, the size the next test expects in the tag table. Changing the text length means
// changing the sizes there too.
TEST(DeviceLinkCopyright, IsOneLineOf57Characters) {
    // The file sizes of every device link depend on it.
    EXPECT_EQ(std::strlen(DeviceLinkCopyright()), 57u) << DeviceLinkCopyright();
    EXPECT_NE(std::strstr(DeviceLinkCopyright(), "Copyright"), nullptr);
    EXPECT_EQ(std::strchr(DeviceLinkCopyright(), '\n'), nullptr);
}

// Checks the raw bytes, without the library's reader, so that a mistake shared by writer and
// reader cannot hide. For wl16 as mft2 the element is 52 + 2 * (3 * 4096 + 14739 + 3 * 4096) =
// 78682 bytes, padded to 78684; with 376 bytes for the header, tag table and other tags the file
// has 79060. The mft1 element is 48 + 768 + 14739 + 768 = 16323 bytes, padded to 16324.
TEST_F(DeviceLinkTest, FileSizesHeaderAndTagsOfEachForm) {
    struct Case {
        const char *what;
        void *object;
        u32 type;
        u32 size;
    } cases[] = {
        {"wl16 mft2", Wl16(3, 3, TABLES_BOTH), TYPE_MFT2, 79060},
        {"wm16 mft2", Wm16(TABLES_BOTH), TYPE_MFT2, 79060},
        {"wl08 mft2", Wl08(3, 3), TYPE_MFT2, 56020},
        {"wm08 mft2", Wm08(), TYPE_MFT2, 56020},
        {"wl08 mft1", Wl08(3, 3), TYPE_MFT1, 16700},
        {"wm08 mft1", Wm08(), TYPE_MFT1, 16700},
    };
    const std::string name = dir / "link.icc";
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes ownership of the block made in the table above, which is released at the end of
        // this iteration.
        Object object(c.object);
        ASSERT_EQ(WriteDeviceLink(object.get(), c.type, name.c_str()), 1u);
        const std::vector<u8> f = ReadAll(name);
        ASSERT_EQ(f.size(), c.size);
        const u8 *b = f.data();
        EXPECT_EQ(ReadBE32(b), c.size);
        EXPECT_EQ(ReadBE32(b + 4), Sig("QLMA"));
        EXPECT_EQ(ReadBE32(b + 8), 0x02200000u);
        EXPECT_EQ(ReadBE32(b + 12), Sig("link"));
        EXPECT_EQ(ReadBE32(b + 16), RGB);
        EXPECT_EQ(ReadBE32(b + 20), RGB);
        EXPECT_GE(ReadBE16(b + 24), 2026);
        EXPECT_EQ(ReadBE32(b + 36), Sig("acsp"));
        EXPECT_EQ(ReadBE32(b + 40), Sig("MSFT"));
        EXPECT_EQ(ReadBE32(b + 48), Sig("XWPE"));
        // The next three fields are the D50 illuminant in 16.16 fixed point: 0xF6D5 / 65536 =
        // 0.9642 for X, 1.0 for Y and 0xD32C / 65536 = 0.8249 for Z.
        EXPECT_EQ(ReadBE32(b + 68), 0xF6D5u);
        EXPECT_EQ(ReadBE32(b + 72), 0x10000u);
        EXPECT_EQ(ReadBE32(b + 76), 0xD32Cu);
        EXPECT_EQ(ReadBE32(b + 80), Sig("XWPE"));
        // The tail of the 128-byte header is reserved and must be written as zeros, not left as
        // whatever the buffer held.
        for (u32 i = 84; i < 128; ++i) EXPECT_EQ(b[i], 0u) << i;
        ASSERT_EQ(ReadBE32(b + 128), 4u);
        const u32 tags[4] = {Sig("A2B0"), Sig("cprt"), Sig("desc"), Sig("pseq")};
        // 180 is the 128-byte header, the 4-byte tag count and four 12-byte entries. 68, 116 and
        // 12 are the other three elements rounded up to a multiple of four, from 66, 115 and 12
        // bytes.
        const u32 lutSize = c.size - 180 - 68 - 116 - 12;
        // The first size depends on the form, so its 0 is a placeholder that the loop skips; the
        // element is checked through lutSize instead.
        const u32 sizes[4] = {0, 66, 115, 12};
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(ReadBE32(b + 132 + 12 * k), tags[k]) << k;
            if (k > 0) {
                EXPECT_EQ(ReadBE32(b + 140 + 12 * k), sizes[k]) << k;
            }
        }
        // The lookup table follows the tag table directly, so its offset is the same in each form.
        EXPECT_EQ(ReadBE32(b + 136), 180u);
        // The tag table records the unpadded length, so it has to be padded before it can match
        // the space taken in the file: 78682 becomes 78684.
        EXPECT_EQ(PaddedElementSize(ReadBE32(b + 140)), lutSize);
        EXPECT_EQ(ReadBE32(b + 180), c.type);
        const u32 cprt = ReadBE32(b + 148);
        EXPECT_EQ(ReadBE32(b + cprt), Sig("text"));
        EXPECT_STREQ(reinterpret_cast<const char *>(b + cprt + 8), DeviceLinkCopyright());
        const u32 desc = ReadBE32(b + 160);
        // The stored length counts the terminating zero: 24 characters plus one.
        EXPECT_EQ(ReadBE32(b + desc + 8), 25u);
        EXPECT_STREQ(reinterpret_cast<const char *>(b + desc + 12), "QELMA Devicelink Profile");
        // The profile sequence is present but empty: 8 bytes of type and reserved field followed
        // by a count of 0, which explains its size of 12.
        EXPECT_EQ(ReadBE32(b + ReadBE32(b + 172) + 8), 0u);
    }
}

// Exports the object once with tables and once without. The second pass shows that missing tables
// are written out as identity curves of the same 4096 entries, so the element has one shape in
// both cases.
TEST_F(DeviceLinkTest, Wl16TablesTakeEverySixteenthEntry) {
    const std::string name = dir / "wl16.icc";
    for (u32 tables : {TABLES_BOTH, TABLES_NONE}) {
        SCOPED_TRACE(tables);
        Object object(Wl16(3, 4, tables, RGB, CMYK));
        ASSERT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, name.c_str()), 1u);
        // In a device link, header offset 20 holds the output space, which for this object is not
        // the input space.
        EXPECT_EQ(ReadBE32(ReadAll(name).data() + 20), CMYK);
        Link link(name);
        ASSERT_NE(link.handle, nullptr);
        LutView v{};
        ASSERT_EQ(GetLut16Tag(link.handle, Sig("A2B0"), &v), 1u);
        EXPECT_EQ(v.inputChannels, 3);
        EXPECT_EQ(v.outputChannels, 4);
        EXPECT_EQ(v.gridPoints, 17);
        EXPECT_EQ(v.inputEntries, 4096);
        EXPECT_EQ(v.outputEntries, 4096);
        // 0x10000 is 1.0 in 16.16 fixed point. The matrix field of the element must be the
        // identity, because the object's whole effect is in the tables and the grid.
        const u32 identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
        for (u32 i = 0; i < 9; ++i) EXPECT_EQ(v.matrix[i], identity[i]) << i;
        const bool present = tables == TABLES_BOTH;
        for (u32 c = 0; c < 3; ++c)
            for (u32 k : {0u, 1u, 2u, 255u, 256u, 2048u, 4095u}) {
                // Widens a 12-bit position to 16 bits by repeating its top four bits, so both ends
                // are reached: 0 stays 0, 255 gives 4080, 256 gives 4097 and 4095 gives 65535. A
                // plain shift would stop at 65520 and miss the last table entry.
                const u32 index = (k << 4) | (k >> 8);
                EXPECT_EQ(v.inputTables16[c * 4096 + k], present ? In16(c, index) : index)
                    << c << " " << k;
            }
        for (u32 c = 0; c < 4; ++c)
            for (u32 k : {0u, 1u, 17u, 4095u}) {
                const u32 index = (k << 4) | (k >> 8);
                EXPECT_EQ(v.outputTables16[c * 4096 + k], present ? Out16(c, index) : index)
                    << c << " " << k;
            }
        // Literal values for the identity curve, so that this check does not depend on the index
        // formula used above.
        if (!present) {
            EXPECT_EQ(v.inputTables16[1], 16);
            EXPECT_EQ(v.inputTables16[2], 32);
            EXPECT_EQ(v.inputTables16[4095], 65535);
        }
        // The samples include both ends of the last node, entries 19648 and 19651, which would
        // expose a grid that was cut short or copied with the wrong channel count.
        for (u32 j : {0u, 1u, 4912u * 4u, 4913u * 4u - 1u}) EXPECT_EQ(v.clut16[j], Grid16(j)) << j;
    }
}

// Lab is the special case: in the 16-bit encoding of mft2 its full scale is 0xFF00, so a byte is
// multiplied by 256, whereas for RGB and XYZ it is multiplied by 257.
TEST_F(DeviceLinkTest, EightBitObjectsWidenIntoMft2) {
    const std::string name = dir / "wl08.icc";
    for (u32 outSpace : {LAB, RGB, XYZ}) {
        Object object(Wl08(3, 3, RGB, outSpace));
        // One node at full scale shows the widening rule of the output space.
        ObjectSection<u8>(object.get(), ObjectHeader(object.get()).gridOffset)[7] = 255;
        ASSERT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, name.c_str()), 1u);
        Link link(name);
        ASSERT_NE(link.handle, nullptr);
        LutView v{};
        ASSERT_EQ(GetLut16Tag(link.handle, Sig("A2B0"), &v), 1u);
        EXPECT_EQ(v.inputEntries, 256);
        EXPECT_EQ(v.outputEntries, 4096);
        // 255 * 256 = 65280 for Lab and 255 * 257 = 65535 for the others. Full scale is where the
        // two rules differ most.
        EXPECT_EQ(v.clut16[7], outSpace == LAB ? 65280 : 65535);
        EXPECT_EQ(v.clut16[8], Widen8To16(Grid8(8), outSpace));
        for (u32 c = 0; c < 3; ++c) {
            // The input tables already hold 16-bit values, so they pass through unchanged and keep
            // their 256 entries.
            for (u32 k : {0u, 1u, 128u, 255u}) EXPECT_EQ(v.inputTables16[c * 256 + k], In8(c, k));
            // Output bytes are widened by 257 for each output space, Lab included; only the grid
            // follows the rule of the space. Positions 15 and 16 straddle the first step of Out8,
            // which goes from 0 to 1 in channel 0.
            for (u32 k : {0u, 15u, 16u, 4095u})
                EXPECT_EQ(v.outputTables16[c * 4096 + k], Out8(c, k) * 257);
        }
    }
}

TEST_F(DeviceLinkTest, Mft1OfWl08TakesHighBytesAndEverySixteenthOutput) {
    const std::string name = dir / "mft1.icc";
    Object object(Wl08(3, 3));
    ASSERT_EQ(WriteDeviceLink(object.get(), TYPE_MFT1, name.c_str()), 1u);
    Link link(name);
    ASSERT_NE(link.handle, nullptr);
    LutView v{};
    ASSERT_EQ(GetLut8Tag(link.handle, Sig("A2B0"), &v), 1u);
    EXPECT_EQ(v.gridPoints, 17);
    EXPECT_EQ(v.matrix[4], 0x10000);
    for (u32 c = 0; c < 3; ++c)
        for (u32 k : {0u, 1u, 128u, 255u}) {
            // The high byte is taken without rounding: entry 1 of channel 2 is 255 and must become
            // 0, not 1.
            EXPECT_EQ(v.inputTables8[c * 256 + k], HighByte16(In8(c, k)));
            // Picks 256 of the 4096 output entries by repeating the top four bits of the 8-bit
            // position: 128 reads entry 2056 and 255 reads entry 4095, so the last entry is kept.
            EXPECT_EQ(v.outputTables8[c * 256 + k], Out8(c, (k << 4) | (k >> 4)));
        }
    // 14738 is the last entry of the grid, 4913 * 3 - 1.
    for (u32 j : {0u, 100u, 14738u}) EXPECT_EQ(v.clut8[j], Grid8(j));
}

// Matrix objects are sampled exactly as the matrix-to-grid derivations sample them.
TEST_F(DeviceLinkTest, MatrixObjectsAreSampledLikeTheDerivations) {
    const std::string name = dir / "wm.icc";
    for (u32 outSpace : {RGB, XYZ}) {
        SCOPED_TRACE(outSpace);
        Object wm16(Wm16(TABLES_BOTH, RGB, outSpace));
        Object expected16(SampleMatrix16ToLut16(wm16.get()));
        ASSERT_TRUE(expected16);
        // Points into expected16, which therefore has to stay alive until the 8-bit comparison
        // further down has used it.
        const u16 *grid16 =
            ObjectSection<u16>(expected16.get(), ObjectHeader(expected16.get()).gridOffset);

        ASSERT_EQ(WriteDeviceLink(wm16.get(), TYPE_MFT2, name.c_str()), 1u);
        {
            // The enclosing braces close this link before the same file name is written again, and
            // keep the view from being used after its profile is gone.
            Link link(name);
            LutView v{};
            ASSERT_EQ(GetLut16Tag(link.handle, Sig("A2B0"), &v), 1u);
            // The length is in bytes: 4913 nodes, three channels and two bytes each. The
            // comparison is exact, with no tolerance for rounding.
            EXPECT_EQ(std::memcmp(v.clut16, grid16, 4913 * 3 * 2), 0);
            EXPECT_EQ(v.inputTables16[4095], In16(0, 65535));
            // Entry 1 of channel 1, which comes from index 16 of the object's 65536 entries.
            EXPECT_EQ(v.outputTables16[4096 + 1], Out16(1, 16));
        }

        // The 8-bit object's matrix, same encoding, sampled by the 16-bit rule.
        Object wm08(Wm08(RGB, outSpace));
        ASSERT_EQ(WriteDeviceLink(wm08.get(), TYPE_MFT2, name.c_str()), 1u);
        {
            Link link(name);
            LutView v{};
            ASSERT_EQ(GetLut16Tag(link.handle, Sig("A2B0"), &v), 1u);
            // The expected grid is still the one sampled from the 16-bit object. The mft2 of an
            // 8-bit matrix must therefore be sampled at 16 bits, not sampled to bytes first and
            // widened afterwards.
            EXPECT_EQ(std::memcmp(v.clut16, grid16, 4913 * 3 * 2), 0);
            EXPECT_EQ(v.inputTables16[255], In8(0, 255));
            EXPECT_EQ(v.outputTables16[4095], Out8(0, 4095) * 257);
        }

        // For mft1 the reference changes to the 8-bit derivation, since the grid then holds bytes.
        Object expected8(SampleMatrix8ToLut8(wm08.get()));
        ASSERT_TRUE(expected8);
        ASSERT_EQ(WriteDeviceLink(wm08.get(), TYPE_MFT1, name.c_str()), 1u);
        {
            Link link(name);
            LutView v{};
            ASSERT_EQ(GetLut8Tag(link.handle, Sig("A2B0"), &v), 1u);
            EXPECT_EQ(std::memcmp(v.clut8,
                                  ObjectSection<u8>(expected8.get(),
                                                    ObjectHeader(expected8.get()).gridOffset),
                                  4913 * 3),
                      0);
        }
    }
}

// The record keeps the number of stages less one in its top two bits and two bits per stage below,
// with the latest stage lowest. For 158, which is binary 10 01 11 10, that is three stages with
// intents 1, 3 and 2, and the header gets 2.
TEST_F(DeviceLinkTest, HeaderIntentIsTheLatestRecordedIntent) {
    const std::string name = dir / "intent.icc";
    const struct {
        u8 record;
        u32 intent;
    } cases[] = {
        {0x00, 0},
        {0x02, 2},
        {0x03, 3},                                // one stage: the whole byte
        {(1 << 6) | (2 << 2) | 1, 1},             // two stages
        {(2 << 6) | (1 << 4) | (3 << 2) | 2, 2},  // three stages
    };
    for (const auto &c : cases) {
        Object object(Wl08(3, 3));
        ObjectHeader(object.get()).intentRecord = c.record;
        ASSERT_EQ(WriteDeviceLink(object.get(), TYPE_MFT1, name.c_str()), 1u);
        // Header offset 64 is the rendering intent field.
        EXPECT_EQ(ReadBE32(ReadAll(name).data() + 64), c.intent) << int(c.record);
    }
}

// The refusals share one error code and leave no file behind. The damaged objects are valid blocks
// with a single header field changed after filling, so each case can be refused only for that
// field.
TEST_F(DeviceLinkTest, RefusedObjectsAndTypesWriteNothing) {
    const std::string name = dir / "refused.icc";
    Object wl16(Wl16(3, 3, TABLES_BOTH));
    Object wm16(Wm16(TABLES_BOTH));
    Object oddGrid(Wl08(3, 3));
    // A grid needs at least two points per axis to have an interval to interpolate in.
    ObjectHeader(oddGrid.get()).gridPoints = 1;
    Object unknown(Wl08(3, 3));
    ObjectHeader(unknown.get()).signature = Sig("wx08");
    Object cut(Wl16(3, 3, TABLES_BOTH));
    ObjectHeader(cut.get()).totalSize -= 2;  // the output tables no longer fit
    const struct {
        const char *what;
        const void *object;
        u32 type;
        const char *file;
    } cases[] = {
        {"mft1 of wl16", wl16.get(), TYPE_MFT1, name.c_str()},
        {"mft1 of wm16", wm16.get(), TYPE_MFT1, name.c_str()},
        {"other element type", wl16.get(), Sig("mAB "), name.c_str()},
        {"grid of 1 point", oddGrid.get(), TYPE_MFT2, name.c_str()},
        {"unknown kind", unknown.get(), TYPE_MFT2, name.c_str()},
        {"tables beyond the block", cut.get(), TYPE_MFT2, name.c_str()},
        {"null object", nullptr, TYPE_MFT2, name.c_str()},
        {"null name", wl16.get(), TYPE_MFT2, nullptr},
    };
    for (const auto &c : cases) {
        // Cleared on each pass, so that the code checked below comes from this call and not from
        // the previous case.
        lastError = 0;
        EXPECT_EQ(WriteDeviceLink(c.object, c.type, c.file), 0u) << c.what;
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG) << c.what;
        EXPECT_FALSE(Exists(name)) << c.what;
    }
    lastError = 0;
    // The public entry point has to refuse a null handle in the same way as the inner function
    // refuses a null object.
    EXPECT_EQ(QV2SaveTransformToIcc(nullptr, QV2_LUT_MFT2, name.c_str()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST_F(DeviceLinkTest, ExportThroughAHandleKeepsThePreviousFileAsBackup) {
    // The handle now owns the block, so no Object guard is used; deleting the transform at the end
    // releases it.
    TransformHandle h = RegisterObject(Wl08(3, 4, RGB, CMYK));
    ASSERT_NE(h, nullptr);
    const std::string name = dir / "handle.icc";
    WriteAll(name, {'o', 'l', 'd'});
    ASSERT_EQ(QV2SaveTransformToIcc(h, QV2_LUT_MFT2, name.c_str()), 1u);
    const std::vector<u8> first = ReadAll(name);
    EXPECT_EQ(ReadBE32(first.data() + 20), CMYK);
    EXPECT_EQ(ReadAll(name + ".bak"), (std::vector<u8>{'o', 'l', 'd'}));
    ASSERT_EQ(QV2SaveTransformToIcc(h, QV2_LUT_MFT1, name.c_str()), 1u);
    // Only one earlier file is kept: the second export replaces the backup of the original three
    // bytes with the first link.
    EXPECT_EQ(ReadAll(name + ".bak"), first);
    EXPECT_EQ(QV2DeleteTransform(h), 1u);
}

// The two codes depend on what exists at the target: FILE_NOT_FOUND when there is nothing of that
// name afterwards, FILE_ACCESS when something is there that could not be replaced.
TEST_F(DeviceLinkTest, UnwritableTargetsGiveThePartsCodesAndKeepExistingFiles) {
    Object object(Wl08(3, 3));
    // No file can be created in a directory that does not exist: nothing exists afterwards.
    const std::string missing = dir / "missing/link.icc";
    EXPECT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, missing.c_str()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_FILE_NOT_FOUND);

    // A directory of that name exists and is not replaced.
    const std::string asDir = dir / "taken.icc";
    ASSERT_TRUE(std::filesystem::create_directory(asDir));
    lastError = 0;
    EXPECT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, asDir.c_str()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_FILE_ACCESS);
    // The directory must not be moved to the backup name either, which the step that preserves an
    // old file could otherwise do.
    EXPECT_FALSE(Exists(asDir + ".bak"));

    // A name whose backup name would not fit the buffer is refused before anything is built.
    const std::string tooLong =
        dir.path + "/" + std::string(PROFILE_NAME_MAX + 1 - dir.path.size() - 1, 'n');
    // Confirms that the padding gave exactly one character more than PROFILE_NAME_MAX, so the
    // refusal below is tested right at the limit.
    ASSERT_EQ(tooLong.size(), PROFILE_NAME_MAX + 1);
    WriteAll(tooLong, {'k'});
    lastError = 0;
    // Also restarts the allocation counter, after the test's own setup is finished, so the zero
    // expected below covers the export alone.
    SetAllocFailure(0);
    EXPECT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, tooLong.c_str()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(AllocCallCount(), 0u);
    EXPECT_EQ(ReadAll(tooLong), (std::vector<u8>{'k'}));
    EXPECT_FALSE(Exists(tooLong + ".bak"));
}

TEST_F(DeviceLinkTest, WriteProtectedFileIsKept) {
    // Some environments, such as a process running as root, ignore the read-only mark. The refusal
    // could not happen there, so the test is skipped with the reason.
    if (const char *why = WriteProtectionUnenforced()) GTEST_SKIP() << why;
    Object object(Wl08(3, 3));
    const std::string name = dir / "ro.icc";
    WriteAll(name, {'r', 'o'});
    ASSERT_TRUE(MakeReadOnly(name));
    EXPECT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, name.c_str()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_FILE_ACCESS);
    EXPECT_EQ(ReadAll(name), (std::vector<u8>{'r', 'o'}));
    // The failed export must not leave a backup behind, which would mean that the protected file
    // had been moved or copied before the refusal.
    EXPECT_FALSE(Exists(name + ".bak"));

    // A directory that cannot be written: no file appears, the code says so.
    if (const char *why = PosixPermissionsUnenforced()) GTEST_SKIP() << why;
    const std::string locked = dir / "locked";
    ASSERT_TRUE(std::filesystem::create_directory(locked));
    ASSERT_TRUE(MakeReadOnly(locked));
    lastError = 0;
    EXPECT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, (locked + "/x.icc").c_str()), 0u);
    // Nothing of that name exists after the attempt, so the code is the one for a missing file,
    // although the cause is a permission.
    EXPECT_EQ(lastError, QV2_ERR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists(locked + "/x.icc"));
}

// Runs one successful export to count its allocations, then repeats it and makes the first, second
// and each following allocation fail in turn. Each failure must report the same code and leave the
// earlier file as it was.
TEST_F(DeviceLinkTest, OutOfMemoryAnywhereGivesCode1AndKeepsTheFile) {
    const std::string name = dir / "memory.icc";
    for (const char *kind : {"wl16", "wm08"}) {
        // The second letter selects the kind: 'l' for the lookup table, otherwise the matrix. Each
        // kind gets its own allocation count.
        Object object(kind[1] == 'l' ? Wl16(3, 3, TABLES_BOTH) : Wm08());
        SetAllocFailure(0);
        ASSERT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, name.c_str()), 1u);
        const u32 allocations = AllocCallCount();
        const std::vector<u8> kept = ReadAll(name);
        // On the second pass the file of the first kind already exists, so the successful export
        // makes a backup. It is removed here, or the check inside the loop would find it.
        std::remove((name + ".bak").c_str());
        for (u32 nth = 1; nth <= allocations; ++nth) {
            lastError = 0;
            SetAllocFailure(nth);
            EXPECT_EQ(WriteDeviceLink(object.get(), TYPE_MFT2, name.c_str()), 0u) << kind << nth;
            // Disarmed before the results are examined, so the checks themselves cannot run into
            // the injected failure.
            SetAllocFailure(0);
            EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY) << kind << nth;
            EXPECT_EQ(ReadAll(name), kept) << kind << nth;
            EXPECT_FALSE(Exists(name + ".bak")) << kind << nth;
        }
    }
}

// ---- Interoperability -------------------------------------------------------------------

#if defined(QV2_HAVE_LCMS2)

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

// Opens two test profiles and links them at perceptual intent. If either profile cannot be opened,
// handle stays null, which the caller checks. The destructor deletes the transform before closing
// the profiles it was made from.
struct Transform {
    ProfileHandle profiles[2] = {nullptr, nullptr};
    TransformHandle handle = nullptr;
    Transform(const char *a, const char *b, s32 mode) {
        const std::string pa = DataPath(a), pb = DataPath(b);
        profiles[0] = QV2OpenICCProfile(QV2_SOURCE_FILE, pa.c_str(), 0);
        profiles[1] = QV2OpenICCProfile(QV2_SOURCE_FILE, pb.c_str(), 0);
        const u32 intents[2] = {QV2_INTENT_PERCEPTUAL, QV2_INTENT_PERCEPTUAL};
        if (profiles[0] && profiles[1])
            handle = QV2CreateTransform(profiles, 2, intents, 2, nullptr, 0, mode);
    }
    ~Transform() {
        QV2DeleteTransform(handle);
        QV2CloseProfile(profiles[0]);
        QV2CloseProfile(profiles[1]);
    }
};

// Colours spread over the cube: a 9-point lattice plus the corners' neighbours.
std::vector<u8> TestColours() {
    std::vector<u8> c;
    // Nine steps per axis, with 256 clamped to 255 below so that full scale is included: 729
    // colours.
    for (u32 r = 0; r <= 256; r += 32)
        for (u32 g = 0; g <= 256; g += 32)
            for (u32 b = 0; b <= 256; b += 32)
                for (u32 v : {r, g, b}) c.push_back(u8(v > 255 ? 255 : v));
    // 300 bytes make another 100 colours, beginning with (13, 110, 207). They fall between the
    // lattice points, where interpolation matters.
    for (u32 i = 0; i < 300; ++i) c.push_back(u8((i * 97u + 13u) % 256u));
    return c;
}

// How closely Little CMS through a link must follow this library's transform, in 8-bit units:
// no sample further off than `worst`, and at most `share` of the samples more than one unit off.
struct Agreement {
    int worst;
    double share;
};
constexpr Agreement WITHIN_ONE{1, 0.0};
// Accepts the largest possible difference on each sample, so only a failure to open, build or run
// can make the comparison fail.
constexpr Agreement OPENS_AND_RUNS{255, 1.0};

// Runs the test colours through the handle and, in Little CMS, through the device link written
// from it; returns "" or a description of how they differ beyond the agreement.
std::string LinkedWithLittleCms(const std::string &name, TransformHandle h, Agreement agreement) {
    const u32 outCh = QV2GetOutputChannels(h);
    cmsHPROFILE link = cmsOpenProfileFromFile(name.c_str(), "r");
    if (link == nullptr) return "Little CMS cannot open the link";
    if (cmsGetDeviceClass(link) != cmsSigLinkClass) return "not a link";
    // 16-bit objects are compared through 16-bit formats, so that rounding to bytes does not hide
    // or add differences.
    const bool wide = h->record->kind == KIND_WL16 || h->record->kind == KIND_WM16;
    const cmsUInt32Number inFormat = wide ? TYPE_RGB_16 : TYPE_RGB_8;
    const cmsUInt32Number outFormat =
        outCh == 4 ? (wide ? TYPE_CMYK_16 : TYPE_CMYK_8) : (wide ? TYPE_RGB_16 : TYPE_RGB_8);
    // A link already contains both ends, so no output profile is given. The flags stop Little CMS
    // from caching results or replacing the pipeline with an optimised one, so the tables of the
    // link itself are evaluated.
    cmsHTRANSFORM t = cmsCreateTransform(link, inFormat, nullptr, outFormat, INTENT_PERCEPTUAL,
                                         cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    // The finished transform no longer needs the profile, so it can be closed before the colours
    // are run.
    cmsCloseProfile(link);
    if (t == nullptr) return "Little CMS cannot build a transform";
    const std::vector<u8> colours = TestColours();
    const u32 n = u32(colours.size() / 3);
    std::vector<int> ours(n * outCh), theirs(n * outCh);
    bool translated;
    if (wide) {
        std::vector<u16> in(colours.begin(), colours.end()), a(n * outCh), b(n * outCh);
        // Stretches bytes over the full 16-bit range, so that 255 becomes 65535.
        for (u16 &v : in) v = u16(v * 257);
        translated = QV2TranslateColors16(h, in.data(), n, a.data()) != 0;
        cmsDoTransform(t, in.data(), b.data(), n);
        ours.assign(a.begin(), a.end());
        theirs.assign(b.begin(), b.end());
    } else {
        std::vector<u8> a(n * outCh), b(n * outCh);
        translated = QV2TranslateColors8(h, colours.data(), n, a.data()) != 0;
        cmsDoTransform(t, colours.data(), b.data(), n);
        ours.assign(a.begin(), a.end());
        theirs.assign(b.begin(), b.end());
    }
    cmsDeleteTransform(t);
    // Checked only after the Little CMS transform has been deleted, so this early return does not
    // leak it.
    if (!translated) return "our transform failed";
    int worst = 0;
    u32 at = 0;
    for (u32 i = 0; i < n * outCh; ++i) {
        const int d = std::abs(ours[i] - theirs[i]);
        if (d > worst) worst = d, at = i;
    }
    // One 8-bit step expressed in the scale of the samples, which lets both widths share the same
    // Agreement values.
    const int unit = wide ? 257 : 1;
    u32 beyondOne = 0;
    for (u32 i = 0; i < n * outCh; ++i) beyondOne += std::abs(ours[i] - theirs[i]) > unit;
    // Both limits must hold. With 829 colours and three channels there are 2487 samples, so a
    // share of 0.01 allows 24 of them to be more than one unit off, and none may exceed worst.
    if (worst <= agreement.worst * unit && beyondOne <= agreement.share * n * outCh) return "";
    // Turns a sample index back into the position of its colour: with four outputs, sample 10
    // belongs to colour 2, which starts at byte 6, and is its channel 2.
    const u32 px = at / outCh * 3;
    return "difference " + std::to_string(worst) + " at (" + std::to_string(colours[px]) + ", " +
           std::to_string(colours[px + 1]) + ", " + std::to_string(colours[px + 2]) + ") channel " +
           std::to_string(at % outCh) + ": ours " + std::to_string(ours[at]) + ", link " +
           std::to_string(theirs[at]) + "; " + std::to_string(beyondOne) + " of " +
           std::to_string(n * outCh) + " samples more than one unit off";
}

// Smooth, curved objects of every kind, filled by hand: the link must reproduce what this
// library's kernels do with them.
double InCurve(double x) { return std::pow(x, 0.77); }
double OutCurve(double x) { return std::pow(x, 1.25); }
// Squares and products make the surface curved, so a grid with swapped axes gives different
// colours. The weights of the first three channels sum to 1 and the fourth stays between 0.2 and
// 0.8, so inputs from 0 to 1 never need clipping.
double Channel(u32 k, double x, double y, double z) {
    const double v[4] = {0.55 * x + 0.3 * y * y + 0.15 * z, 0.2 * x + 0.6 * y + 0.2 * z * z,
                         0.1 * x * y + 0.2 * y + 0.7 * z, 0.3 * (1 - x) + 0.3 * (1 - y) * z + 0.2};
    return v[k];
}
// Clamps before rounding, because a value slightly above 1 would otherwise wrap to a number near 0
// in the cast.
u16 To16(double v) { return u16(std::lround(std::min(1.0, std::max(0.0, v)) * 65535)); }
u8 To8(double v) { return u8(std::lround(std::min(1.0, std::max(0.0, v)) * 255)); }
// Nodes lie 4096 apart on a 16-bit scale: node 15 is at 61440 / 65535 = 0.9375. Node 16 would fall
// at 65536, one past the end, so it is pinned to 1.0.
double NodePos(u32 k) { return k < 16 ? k * 4096 / 65535.0 : 1.0; }

void *CurvedLut(bool wide, u32 outs) {
    void *o = wide ? NewLut16(3, outs, 17, TABLES_BOTH) : NewLut8(3, outs, 17);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = RGB;
    h.outputSpace = outs == 4 ? CMYK : RGB;
    const u32 inN = wide ? 65536 : 256, outN = wide ? 65536 : 4096;
    u16 *in = ObjectSection<u16>(o, h.inputOffset);
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < inN; ++i) in[c * inN + i] = To16(InCurve(i / double(inN - 1)));
    u32 j = 0;
    // The first input varies slowest and the output channels are interleaved within a node, so
    // with three outputs the node (1, 0, 0) starts at entry 17 * 17 * 3 = 867.
    for (u32 a = 0; a < 17; ++a)
        for (u32 b = 0; b < 17; ++b)
            for (u32 c = 0; c < 17; ++c)
                for (u32 k = 0; k < outs; ++k, ++j) {
                    const double v = Channel(k, NodePos(a), NodePos(b), NodePos(c));
                    if (wide)
                        ObjectSection<u16>(o, h.gridOffset)[j] = To16(v);
                    else
                        ObjectSection<u8>(o, h.gridOffset)[j] = To8(v);
                }
    for (u32 c = 0; c < outs; ++c)
        for (u32 i = 0; i < outN; ++i) {
            const double v = OutCurve(i / double(outN - 1));
            if (wide)
                ObjectSection<u16>(o, h.outputOffset)[c * outN + i] = To16(v);
            else
                ObjectSection<u8>(o, h.outputOffset)[c * outN + i] = To8(v);
        }
    return o;
}

// Models a matrix between two gamma 2.2 spaces: the input tables decode to linear light, the
// coefficients mix there, and the output tables encode again with the inverse power.
void *CurvedMatrix(bool wide) {
    void *o = wide ? NewMatrix16(3, 3, TABLES_BOTH) : NewMatrix8(3, 3);
    TransformHeader &h = ObjectHeader(o);
    h.inputSpace = h.outputSpace = RGB;
    const u32 inN = wide ? 65536 : 256, outN = wide ? 65536 : 4096;
    u16 *in = ObjectSection<u16>(o, h.inputOffset);
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < inN; ++i) in[c * inN + i] = To16(std::pow(i / double(inN - 1), 2.2));
    // Rows sum to 1.0, so no colour leaves the range.
    const s16 m[9] = {3277, 614, 205, 410, 3277, 409, 205, 819, 3072};
    // The coefficients are scaled by 4096, so the first row, 3277 + 614 + 205, is exactly 1.0.
    std::memcpy(ObjectSection<s16>(o, h.gridOffset), m, sizeof m);
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < outN; ++i) {
            const double v = std::pow(i / double(outN - 1), 1 / 2.2);
            if (wide)
                ObjectSection<u16>(o, h.outputOffset)[c * outN + i] = To16(v);
            else
                ObjectSection<u8>(o, h.outputOffset)[c * outN + i] = To8(v);
        }
    return o;
}

// The agreement a link's tables allow:
// - 16-bit objects, and every 'mft2' of the library's own route, within one unit.
// - A wl08 grid byte v means the 12-bit value 16 v to this library's kernel, while the link
//   widens it to v * 257 (16.06 v in 12 bits), so steep output tables differ by up to two units
//   near full scale for a few colours.
// - A matrix is sampled in linear light; where the matrix clips below zero, interpolating the
//   clipped nodes differs from clipping each colour, which a gamma output table magnifies in the
//   shadows (two or three units for a few colours).
// - 'mft1' has 8-bit input tables and grid bytes; of a linear-light grid (matrix objects, or
//   the lookup-table route between matrix profiles) it is only required to open and run.
constexpr Agreement WL08_MFT2{2, 0.01};
constexpr Agreement WL08_MFT1{2, 0.04};

TEST_F(DeviceLinkTest, HandMadeObjectsGiveLittleCmsTheSameColours) {
    const struct {
        const char *what;
        void *object;
        // Cases for 16-bit objects leave mft1 as {}, which is never read because that format is
        // tried only for the 8-bit kinds.
        Agreement mft2, mft1;
    } cases[] = {
        {"wl16 3-3", CurvedLut(true, 3), WITHIN_ONE, {}},
        {"wl16 3-4", CurvedLut(true, 4), WITHIN_ONE, {}},
        {"wm16", CurvedMatrix(true), WITHIN_ONE, {}},
        {"wm08", CurvedMatrix(false), WITHIN_ONE, OPENS_AND_RUNS},
        {"wl08 3-3", CurvedLut(false, 3), WL08_MFT2, WL08_MFT1},
        {"wl08 3-4", CurvedLut(false, 4), WL08_MFT2, WL08_MFT1},
        {"wl08 reduced 3-3", ReduceLut16To8(Object(CurvedLut(true, 3)).get()), WL08_MFT2,
         WL08_MFT1},
        {"wl08 reduced 3-4", ReduceLut16To8(Object(CurvedLut(true, 4)).get()), WL08_MFT2,
         WL08_MFT1},
    };
    const std::string name = dir / "handmade.icc";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Registration hands the block to the handle, and the delete at the end of the loop
        // releases it.
        TransformHandle h = RegisterObject(c.object);
        ASSERT_NE(h, nullptr);
        // Only the 8-bit kinds can be written as mft1; the refusal test shows it being rejected
        // for wl16 and wm16.
        const bool eightBit = h->record->kind == KIND_WL08 || h->record->kind == KIND_WM08;
        ASSERT_EQ(QV2SaveTransformToIcc(h, QV2_LUT_MFT2, name.c_str()), 1u) << QV2GetLastError();
        EXPECT_EQ(LinkedWithLittleCms(name, h, c.mft2), "") << "mft2";
        if (eightBit) {
            ASSERT_EQ(QV2SaveTransformToIcc(h, QV2_LUT_MFT1, name.c_str()), 1u);
            EXPECT_EQ(LinkedWithLittleCms(name, h, c.mft1), "") << "mft1";
        }
        QV2DeleteTransform(h);
    }
}

// Real chains through the library's construction routes.
TEST_F(DeviceLinkTest, LinksGiveLittleCmsTheSameColours) {
    const struct {
        const char *from, *to;
        s32 mode;
        Agreement mft2, mft1;
    } chains[] = {
        {"sRGB.icm", "test-cmyk-press.icc", QV2_BUILD_LUT16, WITHIN_ONE, {}},
        {"sRGB.icm", "test-cmyk-press.icc", QV2_BUILD_LUT8, WL08_MFT2, WL08_MFT1},
        {"sRGB.icm", "ClayRGB1998.icm", QV2_BUILD_LUT8, WITHIN_ONE, OPENS_AND_RUNS},
        {"sRGB.icm", "ClayRGB1998.icm", QV2_BUILD_MATRIX16, {2, 0.02}, {}},
        {"sRGB.icm", "ClayRGB1998.icm", QV2_BUILD_MATRIX8, {3, 0.01}, OPENS_AND_RUNS},
    };
    const std::string name = dir / "interop.icc";
    for (const auto &c : chains) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " mode " << c.mode);
        // Rebuilt for each chain and destroyed at the end of the pass, which also closes both
        // profiles before the fixture counts the open ones.
        Transform tr(c.from, c.to, c.mode);
        ASSERT_NE(tr.handle, nullptr) << QV2GetLastError();
        ASSERT_EQ(QV2SaveTransformToIcc(tr.handle, QV2_LUT_MFT2, name.c_str()), 1u);
        EXPECT_EQ(LinkedWithLittleCms(name, tr.handle, c.mft2), "") << "mft2";
        // The two 16-bit modes leave their mft1 agreement empty, because their objects cannot be
        // exported in that format.
        if (c.mode == QV2_BUILD_LUT8 || c.mode == QV2_BUILD_MATRIX8) {
            ASSERT_EQ(QV2SaveTransformToIcc(tr.handle, QV2_LUT_MFT1, name.c_str()), 1u);
            EXPECT_EQ(LinkedWithLittleCms(name, tr.handle, c.mft1), "") << "mft1";
        }
    }
}

#else
// Defined under the same name as the real test, so a build without Little CMS reports it as
// skipped instead of silently leaving it out.
TEST_F(DeviceLinkTest, HandMadeObjectsGiveLittleCmsTheSameColours) {
    GTEST_SKIP() << NO_LITTLE_CMS;
}
TEST_F(DeviceLinkTest, LinksGiveLittleCmsTheSameColours) { GTEST_SKIP() << NO_LITTLE_CMS; }
#endif

TEST_F(DeviceLinkTest, ArgyllDumpReadsLinksCleanly) {
    if (const char *why = NoIccdump()) GTEST_SKIP() << why;
    const std::string name = dir / "dump.icc", log = dir / "dump.txt";
    Object wl16(Wl16(3, 4, TABLES_BOTH, RGB, CMYK));
    Object wl08(Wl08(3, 3, RGB, LAB));
    const struct {
        const void *object;
        u32 type;
    } cases[] = {{wl16.get(), TYPE_MFT2}, {wl08.get(), TYPE_MFT2}, {wl08.get(), TYPE_MFT1}};
    for (const auto &c : cases) {
        ASSERT_EQ(WriteDeviceLink(c.object, c.type, name.c_str()), 1u);
        // Sends both output streams to the log, so that messages on the error stream are searched
        // as well. The exit status must also be 0.
        EXPECT_EQ(std::system(("iccdump -v3 " + name + " >" + log + " 2>&1").c_str()), 0);
        const std::vector<u8> bytes = ReadAll(log);
        const std::string text(bytes.begin(), bytes.end());
        // The first letter is left out so that both "Error" and "error" match; the warning check
        // below does the same.
        EXPECT_EQ(text.find("rror"), std::string::npos) << text.substr(0, 2000);
        EXPECT_EQ(text.find("arning"), std::string::npos) << text.substr(0, 2000);
        // Tags are numbered from 0, so this entry is the fourth and last one. It shows that the
        // dump went through the whole tag table and that the log is not simply empty.
        EXPECT_NE(text.find("tag 3:"), std::string::npos) << text.substr(0, 2000);
    }
}

}  // namespace
