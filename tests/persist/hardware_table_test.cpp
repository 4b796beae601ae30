// Channel expansion and 'HLUT' tables, on hand-built objects whose every entry is known.
#include "persist/hardware_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"
#include "persist/safe_write.h"
#include "qv2/api.h"
#include "support/portable.h"

using namespace qv2;

namespace {

constexpr u32 GRID_NODES3 = 17 * 17 * 17;

// A 3-input wl08 whose grid node n holds bytes derived from n, input tables that spread the
// codes over the grid, and output tables that pass values through.
void *MakeLut8(u32 outputs) {
    void *object = NewLut8(3, outputs, 17);
    TransformHeader &h = ObjectHeader(object);
    h.inputSpace = Sig("RGB ");
    h.outputSpace = outputs == 3 ? Sig("CMY ") : Sig("CMYK");
    h.intentRecord = 7;
    u16 *in = ObjectSection<u16>(object, h.inputOffset);
    // Multiplying by 257 repeats the byte in both halves of the entry: 200 becomes 0xC8C8 and 255
    // becomes 65535. The upper byte is therefore the code itself, which the hardware table test
    // relies on.
    for (u32 c = 0; c < 3; ++c)
        for (u32 v = 0; v < 256; ++v) in[c * 256 + v] = u16(v * 257);
    u8 *grid = ObjectSection<u8>(object, h.gridOffset);
    // The u8 cast wraps, so output 0 holds 253 at node 36 and 4 at node 37. Neighbouring nodes and
    // the outputs of one node still differ, so a shifted or swapped node shows in a comparison.
    for (u32 n = 0; n < GRID_NODES3; ++n)
        for (u32 o = 0; o < outputs; ++o) grid[n * outputs + o] = u8(n * 7 + o * 50 + 1);
    u8 *out = ObjectSection<u8>(object, h.outputOffset);
    for (u32 o = 0; o < outputs; ++o)
        for (u32 k = 0; k < 4096; ++k) out[o * 4096 + k] = u8(k >> 4);
    return object;
}

void *MakeLut16(u32 outputs) {
    void *object = NewLut16(3, outputs, 17, TABLES_BOTH);
    TransformHeader &h = ObjectHeader(object);
    h.inputSpace = Sig("RGB ");
    h.outputSpace = Sig("CMY ");
    u16 *in = ObjectSection<u16>(object, h.inputOffset);
    // The index runs on across the three tables and the cast drops the table number, so each table
    // is an identity: entry 65536 + 5 holds 5.
    for (u32 i = 0; i < 3 * 65536; ++i) in[i] = u16(i);
    u16 *grid = ObjectSection<u16>(object, h.gridOffset);
    for (u32 n = 0; n < GRID_NODES3 * outputs; ++n) grid[n] = u16(n * 3 + 1);
    u16 *out = ObjectSection<u16>(object, h.outputOffset);
    for (u32 i = 0; i < outputs * 65536; ++i) out[i] = u16(i);
    return object;
}

void *MakeMatrix8() {
    void *object = NewMatrix8(3, 3);
    TransformHeader &h = ObjectHeader(object);
    h.inputSpace = h.outputSpace = Sig("RGB ");
    u16 *in = ObjectSection<u16>(object, h.inputOffset);
    // The largest input entry is 255 * 16 = 4080, which stays inside the 4096-entry output tables,
    // where the shift by 4 undoes the factor.
    for (u32 c = 0; c < 3; ++c)
        for (u32 v = 0; v < 256; ++v) in[c * 256 + v] = u16(v * 16);
    s16 *m = ObjectSection<s16>(object, h.gridOffset);
    for (u32 k = 0; k < 9; ++k) m[k] = s16(k % 4 == 0 ? 4096 : 0);
    u8 *out = ObjectSection<u8>(object, h.outputOffset);
    for (u32 o = 0; o < 3; ++o)
        for (u32 k = 0; k < 4096; ++k) out[o * 4096 + k] = u8(k >> 4);
    return object;
}

// Uses EXPECT because ASSERT needs a function returning void, so a null handle still reaches the
// caller after a failed registration. Tests end with QV2DeleteTransform on the handle and do not
// call FreeBlock on the registered object.
TransformHandle Register(void *object) {
    TransformHandle h = RegisterObject(object);
    EXPECT_NE(h, nullptr);
    return h;
}

std::vector<u8> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ExpandTransform, RgbToCmyLut8GainsAZeroFourthOutput) {
    TransformHandle h = Register(MakeLut8(3));
    // The old grid is copied out first because expansion can put another object in the record. The
    // object pointer is read again after the call for the same reason.
    const std::vector<u8> oldGrid(
        ObjectSection<u8>(h->record->object, ObjectHeader(h->record->object).gridOffset),
        ObjectSection<u8>(h->record->object, ObjectHeader(h->record->object).gridOffset) +
            GRID_NODES3 * 3);
    ASSERT_EQ(QV2ExpandTransform(h, 3, 4), 1u);
    const void *object = h->record->object;
    const TransformHeader &x = ObjectHeader(object);
    EXPECT_EQ(h->record->kind, u32(KIND_WL08));
    EXPECT_EQ(x.inputChannels, 3);
    EXPECT_EQ(x.outputChannels, 4);
    EXPECT_EQ(x.inputSpace, Sig("RGB "));
    EXPECT_EQ(x.outputSpace, Sig("4CLR"));
    EXPECT_EQ(x.intentRecord, 7);
    const u8 *grid = ObjectSection<u8>(object, x.gridOffset);
    for (u32 n = 0; n < GRID_NODES3; ++n) {
        // The node stride grows from 3 to 4 bytes: node 10 moves from byte 30 to byte 40 with its
        // three values unchanged, followed by a zero.
        ASSERT_EQ(0, std::memcmp(&grid[n * 4], &oldGrid[n * 3], 3)) << n;
        ASSERT_EQ(grid[n * 4 + 3], 0) << n;
    }
    const u8 *out = ObjectSection<u8>(object, x.outputOffset);
    for (u32 k = 0; k < 4096; ++k) {
        ASSERT_EQ(out[k], u8(k >> 4));
        ASSERT_EQ(out[3 * 4096 + k], 0);
    }
    // 48 bytes ahead of the tables, 3 * 256 for input, 4913 * 4 for the grid and 4 * 256 for
    // output make 21492.
    EXPECT_EQ(QV2GetHWSize(h), 21492u);
    QV2DeleteTransform(h);
}

// Unlike the 8-bit case, the input space is renamed too, although the object still has three
// inputs.
TEST(ExpandTransform, Lut16NamesTheSpacesByCount) {
    TransformHandle h = Register(MakeLut16(3));
    ASSERT_EQ(QV2ExpandTransform(h, 3, 4), 1u);
    const TransformHeader &x = ObjectHeader(h->record->object);
    EXPECT_EQ(h->record->kind, u32(KIND_WL16));
    EXPECT_EQ(x.inputSpace, Sig("3CLR"));
    EXPECT_EQ(x.outputSpace, Sig("4CLR"));
    const u16 *grid = ObjectSection<u16>(h->record->object, x.gridOffset);
    // Node 5, output 2 was entry 17 of the old grid with the value 17 * 3 + 1 = 52, and now sits
    // at entry 22.
    EXPECT_EQ(grid[4 * 5 + 2], u16((5 * 3 + 2) * 3 + 1));
    EXPECT_EQ(grid[4 * 5 + 3], 0);
    const u16 *out = ObjectSection<u16>(h->record->object, x.outputOffset);
    EXPECT_EQ(out[2 * 65536 + 1234], u16(2 * 65536 + 1234));
    EXPECT_EQ(out[3 * 65536 + 1234], 0);
    QV2DeleteTransform(h);
}

TEST(ExpandTransform, MatrixShaperBecomesAGrid) {
    TransformHandle h = Register(MakeMatrix8());
    ASSERT_EQ(QV2ExpandTransform(h, 3, 4), 1u);
    EXPECT_EQ(h->record->kind, u32(KIND_WL08));
    EXPECT_EQ(ObjectHeader(h->record->object).gridPoints, 17);
    QV2DeleteTransform(h);
}

TEST(ExpandTransform, CountRules) {
    TransformHandle h = Register(MakeLut8(3));
    const void *before = h->record->object;
    EXPECT_EQ(QV2ExpandTransform(h, 3, 3), 1u);
    EXPECT_EQ(h->record->object, before) << "matching counts change nothing";
    // The rows ask for fewer outputs than the object has, fewer inputs, more than four inputs and
    // more than four outputs. Zeroing lastError each round keeps the code of one row from passing
    // for the next.
    const struct { u32 in, out; } refused[] = {{3, 2}, {2, 4}, {5, 4}, {3, 5}};
    for (const auto &c : refused) {
        lastError = 0;
        EXPECT_EQ(QV2ExpandTransform(h, c.in, c.out), 0u) << c.in << " " << c.out;
        EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
        EXPECT_EQ(h->record->object, before);
    }
    EXPECT_EQ(QV2ExpandTransform(nullptr, 3, 4), 0u);
    QV2DeleteTransform(h);
}

// An added input is the fastest grid axis with the old nodes at its position 0: with a zero
// input table the expanded object computes what the original does, whatever that input holds.
TEST(ExpandTransform, AddedInputAtZeroAddressesTheCopiedNodes) {
    // The reference object is never registered, so it has no handle to delete and the test frees
    // it with FreeBlock.
    void *original = MakeLut8(4);
    TransformHandle h = Register(MakeLut8(4));
    ASSERT_EQ(QV2ExpandTransform(h, 4, 4), 1u);
    const TransformHeader &x = ObjectHeader(h->record->object);
    EXPECT_EQ(x.inputSpace, Sig("4CLR"));
    std::vector<u8> in3, in4;
    for (u32 p = 0; p < 500; ++p) {
        // The odd multipliers take each channel through all 256 codes before it repeats. For p = 7
        // the pixel is 3, 80, 195, and the added input is 91.
        const u8 rgb[3] = {u8(p * 37), u8(p * 11 + 3), u8(p * 101)};
        in3.insert(in3.end(), rgb, rgb + 3);
        in4.insert(in4.end(), rgb, rgb + 3);
        in4.push_back(u8(p * 13));
    }
    std::vector<u8> out3(500 * 4), out4(500 * 4);
    ASSERT_EQ(EvalLut8(original, in3.data(), out3.data(), 500), 1u);
    ASSERT_EQ(EvalLut8(h->record->object, in4.data(), out4.data(), 500), 1u);
    EXPECT_EQ(out3, out4);
    FreeBlock(original);
    QV2DeleteTransform(h);
}

TEST(HardwareTable, FileLayoutAndBufferRules) {
    TransformHandle h = Register(MakeLut8(4));
    std::vector<u8> small(21491);
    EXPECT_EQ(
        QV2SaveTransformToHW(h, QV2_SOURCE_MEMORY, small.data(), 21491, QV2_BYTE_ORDER_BIG_ENDIAN),
        0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    EXPECT_EQ(QV2SaveTransformToHW(h, 0x30003, small.data(), 21491, QV2_BYTE_ORDER_BIG_ENDIAN), 0u);

    const std::string path = testing::TempDir() + "qv2_hlut_" + ProcessTag();
    // For a file the size argument is no limit, so 0 is passed. The destination is a non-const
    // pointer because the memory form writes through it, hence the const_cast on the path.
    ASSERT_EQ(QV2SaveTransformToHW(h, QV2_SOURCE_FILE, const_cast<char *>(path.c_str()), 0,
                                   QV2_BYTE_ORDER_HOST),
              1u);
    const std::vector<u8> file = FileBytes(path);
    ASSERT_EQ(file.size(), 21492u);
    // 21492 is 0x53F4. The counts 3, 4 and 17 and a zero byte are followed by the first matrix
    // word, 0x00010000, and the start of the second.
    const u8 head[] = {'H', 'L', 'U', 'T', 0x00, 0x00, 0x53, 0xF4, 3, 4,
                       17,  0,   0,   1,   0,    0,    0,    0,    0, 0};
    EXPECT_EQ(0, std::memcmp(file.data(), head, sizeof head));
    for (u32 k = 0; k < 9; ++k)
        EXPECT_EQ(ReadBE32(&file[12 + 4 * k]), k % 4 == 0 ? 0x10000u : 0u) << k;
    // Input entries are the upper bytes, the grid is the object's, output entry k is object
    // entry (k * 16) | (k >> 4).
    const void *object = h->record->object;
    const TransformHeader &x = ObjectHeader(object);
    EXPECT_EQ(file[48 + 200], u8(ObjectSection<u16>(object, x.inputOffset)[200] >> 8));
    EXPECT_EQ(
        0, std::memcmp(&file[48 + 768], ObjectSection<u8>(object, x.gridOffset), GRID_NODES3 * 4));
    const u8 *objOut = ObjectSection<u8>(object, x.outputOffset);
    // For k = 200 the object entry is 3200 | 12 = 3212, and for k = 255 it is 4080 | 15 = 4095, so
    // the 256 samples reach both ends of the 4096-entry table.
    for (u32 k = 0; k < 256; ++k)
        ASSERT_EQ(file[48 + 768 + GRID_NODES3 * 4 + k], objOut[(k * 16) | (k >> 4)]);

    std::vector<u8> host(21492), big(21492);
    ASSERT_EQ(QV2SaveTransformToHW(h, QV2_SOURCE_MEMORY, host.data(), 21492, QV2_BYTE_ORDER_HOST),
              1u);
    ASSERT_EQ(
        QV2SaveTransformToHW(h, QV2_SOURCE_MEMORY, big.data(), 21492, QV2_BYTE_ORDER_BIG_ENDIAN),
        1u);
    // The file was saved with host order requested and still equals the big-endian memory image,
    // so the order argument does not change what a file holds.
    EXPECT_EQ(big, file);
    u32 size;
    std::memcpy(&size, &host[4], 4);
    EXPECT_EQ(size, 21492u);
    EXPECT_EQ(0, std::memcmp(&host[48], &big[48], 21492 - 48));

    // A failed write keeps the table already there.
    SetSafeWriteFault(SafeWriteFault::SHORT_WRITE);
    EXPECT_EQ(QV2SaveTransformToHW(h, QV2_SOURCE_FILE, const_cast<char *>(path.c_str()), 0, 0), 0u);
    EXPECT_EQ(FileBytes(path), file);
    std::remove(path.c_str());
    QV2DeleteTransform(h);
}

TEST(HardwareTable, OnlyThreeToFourSeventeenPointLut8) {
    TransformHandle h = Register(MakeLut8(3));
    // The buffer exceeds the 21492 bytes of a table, so the refusals below come from the object
    // and not from the size.
    std::vector<u8> buffer(30000);
    lastError = 0;
    EXPECT_EQ(QV2SaveTransformToHW(h, QV2_SOURCE_MEMORY, buffer.data(), 30000, 0), 0u);
    EXPECT_EQ(QV2GetLastError(), QV2_ERR_INVALID_ARG);
    QV2DeleteTransform(h);
    // Channel counts and grid points are right this time, but the object is 16-bit, which is
    // enough for a size of 0 and a refused save.
    h = Register(MakeLut16(4));
    EXPECT_EQ(QV2GetHWSize(h), 0u);
    EXPECT_EQ(QV2SaveTransformToHW(h, QV2_SOURCE_MEMORY, buffer.data(), 30000, 0), 0u);
    QV2DeleteTransform(h);
}
