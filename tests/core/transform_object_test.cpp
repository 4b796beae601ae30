/*
 * Builds transform objects of all four kinds and checks the header that describes them. An object
 * is one block: a header, then the input tables, the grid or matrix, and the output tables, each
 * found through an offset from the start of the block. The kind-specific constructors are checked
 * against fixed sizes, NewObject against the entries of KIND_DESCRIPTIONS, and each object built
 * is released with FreeBlock.
 */
#include "core/transform_object.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/heap.h"
#include "core/status.h"

using namespace qv2;

namespace {

// One constructor call and the header it must produce.
struct Shape {
    char kind;  // 'L' lut16, 'l' lut8, 'M' matrix16, 'm' matrix8
    u32 in, out, tables;
    u32 size, inputOffset, gridOffset, outputOffset;
};

// The 8-bit constructors take no table flags, so the tables member of their rows is not used; the
// grid size is fixed at 17.
void *Make(const Shape &s) {
    switch (s.kind) {
        case 'L':
            return NewLut16(s.in, s.out, 17, s.tables);
        case 'l':
            return NewLut8(s.in, s.out, 17);
        case 'M':
            return NewMatrix16(s.in, s.out, s.tables);
        default:
            return NewMatrix8(s.in, s.out);
    }
}

TEST(TransformObject, SizesAndOffsets) {
    // The first row adds up as 40 header bytes, 3 x 65536 x 2 = 393216 for the input tables (grid
    // at 393256), 17^3 x 3 x 2 = 29478 for the grid (output at 422734), and 393216 again for the
    // output tables, 815950 in all. A matrix takes 9 x 2 = 18 bytes in place of the grid.
    const Shape shapes[] = {
        {'L', 3, 3, TABLES_BOTH, 815950, 40, 393256, 422734},
        {'L', 3, 4, TABLES_BOTH, 956848, 40, 393256, 432560},
        {'L', 4, 3, TABLES_BOTH, 1418670, 40, 524328, 1025454},
        {'L', 4, 4, TABLES_BOTH, 1716784, 40, 524328, 1192496},
        {'L', 3, 3, TABLES_NO_INPUT, 815950 - 393216, 0, 40, 29518},
        {'L', 3, 3, TABLES_NO_OUTPUT, 815950 - 393216, 40, 393256, 0},
        {'L', 3, 3, 0x12345678, 815950, 40, 393256, 422734},  // unknown flags: both
        {'l', 3, 3, 0, 28603, 40, 1576, 16315},
        {'l', 3, 4, 0, 37612, 40, 1576, 21228},
        {'l', 4, 3, 0, 264939, 40, 2088, 252651},
        {'l', 4, 4, 0, 352556, 40, 2088, 336172},
        {'M', 3, 3, TABLES_BOTH, 786490, 40, 393256, 393274},
        {'M', 3, 3, TABLES_NO_OUTPUT, 393274, 40, 393256, 0},
        {'M', 3, 3, TABLES_NONE, 58, 0, 40, 0},
        {'m', 3, 3, 0, 13882, 40, 1576, 1594},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.kind << s.in << ">" << s.out);
        void *o = Make(s);
        ASSERT_NE(o, nullptr);
        const TransformHeader &h = ObjectHeader(o);
        EXPECT_EQ(h.totalSize, s.size);
        // Zero marks an absent section, and the next one moves up: without input tables the grid
        // starts at 40.
        EXPECT_EQ(h.inputOffset, s.inputOffset);
        EXPECT_EQ(h.gridOffset, s.gridOffset);
        EXPECT_EQ(h.outputOffset, s.outputOffset);
        EXPECT_EQ(h.trailingOffset, 0u);
        EXPECT_EQ(h.intentRecord, 0);
        EXPECT_EQ(h.reserved, 0u);
        EXPECT_EQ(h.inputChannels, s.in);
        EXPECT_EQ(h.outputChannels, s.out);
        // Matrix objects report no grid points although their gridOffset is set, as it then leads
        // to the matrix.
        EXPECT_EQ(h.gridPoints, (s.kind == 'L' || s.kind == 'l') ? 17 : 0);
        FreeBlock(o);
    }
}

TEST(TransformObject, SignatureBytesInMemory) {
    void *o = NewMatrix16(3, 3, TABLES_NONE);
    ASSERT_NE(o, nullptr);
    // Compares raw bytes, so it pins the stored order, which has the last character of the
    // signature first.
    EXPECT_EQ(std::memcmp(o, "61mw", 4), 0);
    EXPECT_EQ(KindOfSignature(ObjectHeader(o).signature), KIND_WM16);
    FreeBlock(o);
    EXPECT_EQ(KindOfSignature(Sig("abcd")), KIND_UNKNOWN);
}

TEST(TransformObject, ConstructorReportsNoMemory) {
    SetAllocFailure(1);
    // Cleared first so that the code can only come from this call, and again below so that it does
    // not reach later tests.
    lastError = 0;
    EXPECT_EQ(NewLut16(3, 3, 17, TABLES_BOTH), nullptr);
    EXPECT_EQ(lastError, 1u);
    lastError = 0;
}

// Each kind's entry names it both ways, and an object built from it has its sections inside
// the block; taking away a required section, or moving one past the end, is caught.
TEST(TransformObject, KindDescriptionsDescribeTheirObjects) {
    for (const KindDescription &d : KIND_DESCRIPTIONS) {
        SCOPED_TRACE(d.kind);
        // Comparing addresses shows that each lookup returns the table's own entry; this also
        // requires that no two entries share a signature, a kind, or a pair of grid and sample
        // size.
        EXPECT_EQ(DescribeSignature(d.signature), &d);
        EXPECT_EQ(DescribeKind(d.kind), &d);
        EXPECT_EQ(&DescribeForm(d.grid, d.sampleBytes), &d);
        EXPECT_EQ(KindOfSignature(d.signature), d.kind);
        void *o = NewObject(d, 3, 3, 17, TABLES_BOTH);
        ASSERT_NE(o, nullptr);
        TransformHeader &h = ObjectHeader(o);
        EXPECT_EQ(h.signature, d.signature);
        EXPECT_EQ(h.gridPoints, d.grid ? 17 : 0);
        EXPECT_TRUE(SectionsInsideBlock(d, h));
        EXPECT_EQ(TablesOfHeader(h), TABLES_BOTH);
        const u32 input = h.inputOffset;
        // An offset of zero says the section is absent, which is acceptable only for kinds whose
        // tables are optional. It is restored afterwards so that the next check can fail only
        // because of the output offset.
        h.inputOffset = 0;
        EXPECT_EQ(SectionsInsideBlock(d, h), d.tablesOptional);
        h.inputOffset = input;
        h.outputOffset += 1;  // odd for the 16-bit tables, one byte too long for the 8-bit ones
        EXPECT_FALSE(SectionsInsideBlock(d, h));
        FreeBlock(o);
    }
    EXPECT_EQ(DescribeSignature(Sig("abcd")), nullptr);
    EXPECT_EQ(DescribeKind(KIND_UNKNOWN), nullptr);
}

}  // namespace
