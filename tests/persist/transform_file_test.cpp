/*
 * Saves transform objects to files and memory, loads them back and compares every byte, then
 * damages images, arguments, allocations and writes to check each refusal and its error code.
 * Objects are built with generated table bytes, and the expected big-endian image is worked out
 * separately from the code under test. ConvertTransformImage turns hand-edited host-order images
 * into stored ones before they are loaded. The error code, the allocation failure setting and the
 * write fault are global state, so tests zero lastError before a call whose code they check and
 * switch allocation failures off when done with them.
 */
#include "persist/transform_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "persist/safe_write.h"
#include "support/portable.h"

using namespace qv2;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u8>;

// An object of the given kind with every table byte set from a simple generator, so that any
// misplaced or unconverted byte shows in a comparison.
struct Owned {
    // The destructor frees the block, so copying is deleted: two owners would free it twice. The
    // pointer is null when building or loading failed, and h() and copy() read through it, so
    // tests assert it is not null first.
    void *p = nullptr;
    explicit Owned(void *o) : p(o) {}
    Owned(const Owned &) = delete;
    ~Owned() { FreeBlock(p); }
    const TransformHeader &h() const { return ObjectHeader(p); }
    u8 *bytes() const { return static_cast<u8 *>(p); }
    // The length comes from the object's own header, so a comparison of two copies also catches a
    // wrong totalSize.
    Bytes copy() const { return Bytes(bytes(), bytes() + h().totalSize); }
};

// Overwrites everything after the header and sets three header fields, leaving the counts, offsets
// and size from construction alone. The seed is fixed, so objects of equal size get equal bytes.
// Bits 16 to 23 are taken because the low bits of such a generator repeat after short periods.
void Fill(void *object) {
    TransformHeader &h = ObjectHeader(object);
    h.inputSpace = Sig("RGB ");
    h.outputSpace = Sig("CMYK");
    h.intentRecord = 0x41;
    u8 *b = static_cast<u8 *>(object);
    u32 x = 12345;
    for (u32 i = TRANSFORM_HEADER_SIZE; i < h.totalSize; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = u8(x >> 16);
    }
}

// The tables argument reaches only the 16-bit kinds 'L' and 'M'; the 8-bit ones ignore it. Any
// letter other than 'L', 'l' and 'M' gives an 8-bit matrix. A failed construction is returned as
// null, unfilled.
void *Made(char kind, u32 in, u32 out, u32 tables = TABLES_BOTH) {
    void *o = nullptr;
    switch (kind) {
        case 'L':
            o = NewLut16(in, out, 17, tables);
            break;
        case 'l':
            o = NewLut8(in, out, 17);
            break;
        case 'M':
            o = NewMatrix16(in, out, tables);
            break;
        default:
            o = NewMatrix8(in, out);
            break;
    }
    if (o != nullptr) Fill(o);
    return o;
}

Bytes ReadAll(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
// Replaces any earlier content. The stream closes when the function returns, so a load that
// follows sees the whole file.
void WriteAll(const fs::path &p, const Bytes &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

class TransformFile : public testing::Test {
  protected:
    // The test name in the path keeps tests out of each other's directories, and removing the tree
    // first clears what an aborted run left. Failure injection is switched off here because a test
    // that stops at an ASSERT may not get to do it.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qv2_transform_file_" + ProcessTag() + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        RemoveTree(dir);
        fs::create_directories(dir);
        lastError = 0;
        SetAllocFailure(0);
    }
    void TearDown() override {
        RemoveTree(dir);
        lastError = 0;
    }
    std::string Path(const char *name) const { return (dir / name).string(); }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // Listing the whole directory is what exposes a forgotten temporary file.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

// Expected file image: header words big-endian, bytes 16..23 as they are, `run` u16 entries from
// offset 40 big-endian, the rest unchanged.
Bytes Expected(const Owned &o, u32 run) {
    Bytes e = o.copy();
    // Offsets 16 and 20 are left out because that part of the header holds single-byte fields,
    // such as the counts at 16, 17 and 18, which have no byte order.
    for (u32 off : {0u, 4u, 8u, 12u, 24u, 28u, 32u, 36u}) WriteBE32(&e[off], LoadAt<u32>(o.p, off));
    // Swapping each pair turns little-endian entries into big-endian ones. A run of 9 touches
    // bytes 40 to 57 and nothing after them.
    for (u32 k = 0; k < run; ++k) std::swap(e[40 + 2 * k], e[41 + 2 * k]);
    return e;
}

TEST_F(TransformFile, ImagesConvertExactlyTheSixteenBitRunAndRoundTrip) {
    struct Case {
        char kind;
        // Here run counts the u16 entries that follow the header. In the 16-bit kinds that is
        // every section present, with 4913 = 17^3 or 83521 = 17^4 grid nodes. In 'l' it is only
        // the input tables, and in 'm' the input tables and the nine matrix entries, since the
        // remaining sections are bytes.
        u32 in, out, tables, run;
    } cases[] = {
        {'L', 3, 3, TABLES_BOTH, 3 * 65536 + 4913 * 3 + 3 * 65536},
        {'L', 3, 3, TABLES_NO_INPUT, 4913 * 3 + 3 * 65536},
        {'L', 4, 4, TABLES_NO_OUTPUT, 4 * 65536 + 83521 * 4},
        {'l', 3, 3, TABLES_BOTH, 3 * 256},
        {'l', 4, 3, TABLES_BOTH, 4 * 256},
        {'M', 3, 3, TABLES_BOTH, 3 * 65536 + 9 + 3 * 65536},
        {'M', 3, 3, TABLES_NONE, 9},
        {'m', 3, 3, TABLES_BOTH, 3 * 256 + 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << c.in << ">" << c.out << " " << c.tables);
        Owned o(Made(c.kind, c.in, c.out, c.tables));
        ASSERT_NE(o.p, nullptr);
        const Bytes before = o.copy(), expected = Expected(o, c.run);

        // File: exact image, object untouched, loads back byte for byte.
        const std::string name = Path("t.qv2");
        // The same name is used for every case, so from the second case on the save replaces an
        // existing file of another size.
        ASSERT_EQ(SaveTransformObject(o.p, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0),
                  1u);
        EXPECT_EQ(ReadAll(name), expected);
        EXPECT_EQ(o.copy(), before);
        Owned fromFile(LoadTransformObject(QV2_SOURCE_FILE, name.c_str()));
        ASSERT_NE(fromFile.p, nullptr);
        EXPECT_EQ(fromFile.copy(), before);

        // Memory: the same image, and it loads back without the caller's image changing.
        Bytes image(before.size() + 3, 0xEE);
        // The buffer is three bytes longer than the image, and its last byte must keep 0xEE, so
        // the capacity passed in is not taken as the length to write.
        ASSERT_EQ(SaveTransformObject(o.p, QV2_SOURCE_MEMORY, image.data(), u32(image.size())), 1u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
        EXPECT_EQ(image.back(), 0xEE);
        const Bytes imageBefore = image;
        // No length is passed for a memory source, so the loader has to rely on the size field in
        // the image; the three spare bytes do not end up in the object.
        Owned fromMemory(LoadTransformObject(QV2_SOURCE_MEMORY, image.data()));
        ASSERT_NE(fromMemory.p, nullptr);
        EXPECT_EQ(fromMemory.copy(), before);
        EXPECT_EQ(image, imageBefore);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"t.qv2"});  // no temporary left behind
}

// 40 header bytes, 3 * 256 * 2 for input, 4913 * 3 for the grid and 3 * 4096 for output make
// 28603, which is 0x6FBB.
TEST_F(TransformFile, SavedWl08StartsWithSignatureAndSize) {
    Owned o(Made('l', 3, 3));
    ASSERT_EQ(o.h().totalSize, 28603u);
    const std::string name = Path("a.qv2");
    ASSERT_EQ(SaveTransformObject(o.p, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0), 1u);
    const Bytes file = ReadAll(name);
    ASSERT_EQ(file.size(), 28603u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8),
              (Bytes{'w', 'l', '0', '8', 0x00, 0x00, 0x6F, 0xBB}));
}

TEST_F(TransformFile, FileSizeLimitAndTrailingBlockKept) {
    // A 'wl16' followed by a trailing block that fills the image up to exactly the limit.
    Owned base(Made('L', 3, 3));
    Bytes image(TRANSFORM_FILE_SIZE_LIMIT, 0x5A);
    std::memcpy(image.data(), base.p, base.h().totalSize);
    // Offset 4 is the total size and offset 36 the start of the trailing block. Both are stored in
    // host order, so this must happen before the conversion below.
    StoreAt<u32>(image.data(), 4, TRANSFORM_FILE_SIZE_LIMIT);
    StoreAt<u32>(image.data(), 36, base.h().totalSize);
    // Kept in host order as the expected result of the load, because the conversion rewrites the
    // image in place.
    const Bytes host = image;
    ASSERT_EQ(ConvertTransformImage(SIG_WL16, u32(image.size()), image.data()), 1u);
    const std::string name = Path("big.qv2");
    WriteAll(name, image);
    Owned loaded(LoadTransformObject(QV2_SOURCE_FILE, name.c_str()));
    ASSERT_NE(loaded.p, nullptr);
    EXPECT_EQ(loaded.copy(), host);
    ASSERT_EQ(SaveTransformObject(loaded.p, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0),
              1u);
    EXPECT_EQ(ReadAll(name), image);

    // One byte more in the size field is refused before anything is allocated.
    image.push_back(0);
    // The image is already in stored order, so the size is written big-endian directly. The extra
    // byte really is in the file, so the refusal comes from the limit and not from a short read.
    WriteBE32(&image[4], TRANSFORM_FILE_SIZE_LIMIT + 1);
    WriteAll(name, image);
    // Also restarts the allocation count, which the check for zero calls depends on.
    SetAllocFailure(0);
    EXPECT_EQ(LoadTransformObject(QV2_SOURCE_FILE, name.c_str()), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_FILE_DATA);
    EXPECT_EQ(AllocCallCount(), 0u);
}

TEST_F(TransformFile, LoadErrors) {
    Owned o(Made('M', 3, 3, TABLES_NONE));
    // 40 header bytes and nine 2-byte matrix entries, as no tables are present.
    Bytes good(58);
    ASSERT_EQ(SaveTransformObject(o.p, QV2_SOURCE_MEMORY, good.data(), 58), 1u);

    // Returns 0 when the load succeeds and the error code when it does not. The result is freed
    // either way, so the helper can be called repeatedly without keeping blocks.
    auto loadFile = [&](const Bytes &content) {
        WriteAll(Path("x.qv2"), content);
        lastError = 0;
        void *p = LoadTransformObject(QV2_SOURCE_FILE, Path("x.qv2").c_str());
        FreeBlock(p);
        return p == nullptr ? lastError : 0u;
    };
    auto loadMemory = [&](Bytes content) {
        lastError = 0;
        void *p = LoadTransformObject(QV2_SOURCE_MEMORY, content.data());
        FreeBlock(p);
        return p == nullptr ? lastError : 0u;
    };

    EXPECT_EQ(loadFile(good), 0u);
    // The size field takes bytes 4 to 7, so seven bytes end just before its last one.
    EXPECT_EQ(loadFile(Bytes(good.begin(), good.begin() + 7)), QV2_ERR_FILE_DATA);  // no size word
    EXPECT_EQ(loadFile(Bytes(good.begin(), good.end() - 1)), QV2_ERR_FILE_DATA);    // short body
    Bytes tiny = good;
    WriteBE32(&tiny[4], 39);
    EXPECT_EQ(loadFile(tiny), QV2_ERR_INVALID_ARG);  // shorter than a header
    EXPECT_EQ(loadMemory(tiny), QV2_ERR_INVALID_ARG);
    WriteBE32(&tiny[4], 0);
    EXPECT_EQ(loadMemory(tiny), QV2_ERR_INVALID_ARG);
    Bytes runTooLong = good;
    runTooLong[16] = 4;  // 4x3 matrix: 12 entries, 24 bytes, past the 58
    // The run would end at 40 + 24 = 64, one byte past the stated size of 63. The content is
    // padded to 63 as well, so the file itself is complete and only the run is too long.
    WriteBE32(&runTooLong[4], 40 + 23);
    runTooLong.resize(63);
    EXPECT_EQ(loadFile(runTooLong), QV2_ERR_FILE_DATA);
    EXPECT_EQ(loadMemory(runTooLong), QV2_ERR_FILE_DATA);

    lastError = 0;
    EXPECT_EQ(LoadTransformObject(QV2_SOURCE_FILE, Path("missing.qv2").c_str()), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_FILE_NOT_FOUND);
    for (u32 kind : {0x30000u, 0x30003u}) {
        lastError = 0;
        EXPECT_EQ(LoadTransformObject(kind, good.data()), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    lastError = 0;
    EXPECT_EQ(LoadTransformObject(QV2_SOURCE_MEMORY, nullptr), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(LoadTransformObject(QV2_SOURCE_FILE, ""), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);

    // Some users, such as root on POSIX systems, can open a file without any permission bits, so
    // the access error can only be expected where permissions are enforced.
    if (!PosixPermissionsUnenforced()) {
        WriteAll(Path("locked.qv2"), good);
        fs::permissions(Path("locked.qv2"), fs::perms::none);
        lastError = 0;
        EXPECT_EQ(LoadTransformObject(QV2_SOURCE_FILE, Path("locked.qv2").c_str()), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_FILE_ACCESS);
    }
}

// Loaded images that a kernel would read outside of, or could not evaluate, are refused with 5.
TEST_F(TransformFile, UnsoundImagesAreRefusedAtLoad) {
    struct Case {
        const char *what;
        char kind;
        u32 in, out, tables;
        // Edits a host-order copy. Bytes 16, 17 and 18 are the inputs, outputs and grid points;
        // the words at 24, 28, 32 and 36 are the offsets of the input tables, the grid or matrix,
        // the output tables and the trailing block, and the word at 4 is the total size.
        void (*spoil)(u8 *host);
    } cases[] = {
        {"1 grid point", 'L', 3, 3, TABLES_BOTH, [](u8 *h) { h[18] = 1; }},
        {"66 grid points", 'l', 3, 3, TABLES_BOTH, [](u8 *h) { h[18] = 66; }},
        {"65-point grid past the end", 'l', 3, 3, TABLES_BOTH, [](u8 *h) { h[18] = 65; }},
        {"2 inputs", 'L', 3, 3, TABLES_NO_INPUT, [](u8 *h) { h[16] = 2; }},
        {"5 outputs", 'l', 3, 4, TABLES_BOTH, [](u8 *h) { h[17] = 5; }},
        {"2 outputs", 'L', 3, 3, TABLES_BOTH, [](u8 *h) { h[17] = 2; }},
        {"matrix 3 to 4", 'm', 3, 3, TABLES_BOTH, [](u8 *h) { h[17] = 4; }},
        {"matrix 4 inputs", 'm', 3, 3, TABLES_BOTH, [](u8 *h) { h[16] = 4; }},
        {"8-bit input tables absent", 'l', 3, 3, TABLES_BOTH,
         [](u8 *h) { StoreAt<u32>(h, 24, 0u); }},
        {"8-bit output tables absent", 'l', 3, 3, TABLES_BOTH,
         [](u8 *h) { StoreAt<u32>(h, 32, 0u); }},
        {"grid offset 0", 'L', 3, 3, TABLES_BOTH, [](u8 *h) { StoreAt<u32>(h, 28, 0u); }},
        {"grid runs past the end", 'l', 3, 3, TABLES_BOTH,
         [](u8 *h) { StoreAt<u32>(h, 28, LoadAt<u32>(h, 32)); }},
        {"output tables past the end", 'L', 3, 3, TABLES_BOTH,
         [](u8 *h) { StoreAt<u32>(h, 32, LoadAt<u32>(h, 32) + 2); }},
        {"offset beyond 4 GiB wrap", 'M', 3, 3, TABLES_BOTH,
         [](u8 *h) { StoreAt<u32>(h, 32, 0xFFFFFFF0u); }},
        {"section inside the header", 'M', 3, 3, TABLES_NONE,
         [](u8 *h) { StoreAt<u32>(h, 28, 8u); }},
        {"odd 16-bit offset", 'M', 3, 3, TABLES_NONE, [](u8 *h) { StoreAt<u32>(h, 28, 41u); }},
        {"trailing block past the end", 'm', 3, 3, TABLES_BOTH,
         [](u8 *h) { StoreAt<u32>(h, 36, LoadAt<u32>(h, 4) + 1); }},
    };
    // Two rows by number: a grid moved to the start of the output tables needs 4913 * 3 = 14739
    // bytes where 12288 remain. Output tables at 0xFFFFFFF0 with 393216 bytes would end at 393200
    // in 32-bit arithmetic, which looks like a place inside the image, so the bounds check must
    // not wrap.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Owned o(Made(c.kind, c.in, c.out, c.tables));
        Bytes image = o.copy();
        c.spoil(image.data());
        // The conversion has to accept the damaged image, so that the refusal tested here is the
        // one made at load. The signature is read before the call because the conversion changes
        // it to stored order.
        ASSERT_EQ(
            ConvertTransformImage(LoadAt<u32>(image.data(), 0), u32(image.size()), image.data()),
            1u);
        lastError = 0;
        EXPECT_EQ(LoadTransformObject(QV2_SOURCE_MEMORY, image.data()), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_FILE_DATA);
        WriteAll(Path("u.qv2"), image);
        lastError = 0;
        EXPECT_EQ(LoadTransformObject(QV2_SOURCE_FILE, Path("u.qv2").c_str()), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_FILE_DATA);
    }
}

TEST_F(TransformFile, UnknownSignatureConvertsOnlyHeaderWords) {
    Bytes host(64);
    for (u32 i = 0; i < host.size(); ++i) host[i] = u8(i);
    StoreAt<u32>(host.data(), 0, Sig("abcd"));
    StoreAt<u32>(host.data(), 4, 64u);
    // With a known signature these counts would describe a run far larger than the 64 bytes.
    host[18] = 255;  // meaningless counts must not matter
    host[16] = 255;
    Bytes image = host;
    ASSERT_EQ(ConvertTransformImage(Sig("abcd"), 64, image.data()), 1u);
    // Sig puts the first character in the highest byte, so the big-endian word reads as plain text
    // in the image.
    EXPECT_EQ(std::memcmp(image.data(), "abcd", 4), 0);
    EXPECT_TRUE(std::equal(host.begin() + 40, host.end(), image.begin() + 40));
    EXPECT_TRUE(std::equal(host.begin() + 16, host.begin() + 24, image.begin() + 16));
    // An unknown signature is no reason to refuse a load, and its counts and offsets are not
    // checked.
    Owned loaded(LoadTransformObject(QV2_SOURCE_MEMORY, image.data()));
    ASSERT_NE(loaded.p, nullptr);
    EXPECT_EQ(loaded.copy(), host);
}

TEST_F(TransformFile, HostileCountsNeverOverflowTheRun) {
    // 255 inputs of 255 grid points: far beyond any size, refused rather than wrapped.
    Bytes image(64, 0);
    // Only the grid offset is set; the table offsets stay 0, which marks the tables as absent, so
    // the grid alone makes up the run.
    StoreAt<u32>(image.data(), 28, 40u);
    image[16] = 255;
    image[17] = 255;
    image[18] = 255;
    const Bytes before = image;
    EXPECT_EQ(ConvertTransformImage(SIG_WL16, 64, image.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_FILE_DATA);
    EXPECT_EQ(image, before);  // a refused image is left as it was
    lastError = 0;
    // One byte less than the 40-byte header is an argument error, unlike the data error for counts
    // that do not fit.
    EXPECT_EQ(ConvertTransformImage(SIG_WL16, 39, image.data()), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(ConvertTransformImage(SIG_WL16, 64, nullptr), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    lastError = 0;
    EXPECT_EQ(CopyConvertTransformImage(SIG_WL16, 0, image.data()), nullptr);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
}

TEST_F(TransformFile, SaveErrors) {
    Owned o(Made('l', 3, 3));
    const Bytes before = o.copy();
    // One byte too small. The 0x77 fill shows below that nothing was written before the refusal,
    // not even the part that would fit.
    Bytes buffer(o.h().totalSize - 1, 0x77);
    EXPECT_EQ(SaveTransformObject(o.p, QV2_SOURCE_MEMORY, buffer.data(), u32(buffer.size())), 0u);
    EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    EXPECT_EQ(o.copy(), before);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0x77));

    const std::string name = Path("s.qv2");
    struct {
        const void *object;
        u32 kind;
        void *destination;
    } bad[] = {{nullptr, QV2_SOURCE_FILE, const_cast<char *>(name.c_str())},
               {o.p, QV2_SOURCE_FILE, nullptr},
               {o.p, QV2_SOURCE_MEMORY, nullptr},
               {o.p, 0x30003u, buffer.data()}};
    for (const auto &b : bad) {
        lastError = 0;
        // The stated size of 1 << 20 is well above the object's 28603 bytes, so no row can fail
        // for lack of room. It is also more than the buffer holds, so a row using that buffer must
        // be one that is refused.
        EXPECT_EQ(SaveTransformObject(b.object, b.kind, b.destination, 1u << 20), 0u);
        EXPECT_EQ(lastError, QV2_ERR_INVALID_ARG);
    }
    lastError = 0;
    const std::string noDir = Path("no/such/dir.qv2");
    EXPECT_EQ(SaveTransformObject(o.p, QV2_SOURCE_FILE, const_cast<char *>(noDir.c_str()), 0), 0u);
    EXPECT_EQ(lastError, QV2_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(Entries().empty());
}

// A save over an existing file either replaces it in full or leaves it as it was.
TEST_F(TransformFile, FailedSaveKeepsTheOldFile) {
    // The two objects differ in kind and size, so a file that was partly overwritten could not
    // match either image.
    Owned oldObject(Made('m', 3, 3)), newObject(Made('L', 3, 3));
    const std::string name = Path("keep.qv2");
    char *dest = const_cast<char *>(name.c_str());
    ASSERT_EQ(SaveTransformObject(oldObject.p, QV2_SOURCE_FILE, dest, 0), 1u);
    const Bytes good = ReadAll(name);

    struct {
        SafeWriteFault fault;
        u32 code;
    } faults[] = {{SafeWriteFault::SHORT_WRITE, QV2_ERR_FILE_DATA},
                  {SafeWriteFault::RENAME, QV2_ERR_FILE_ACCESS}};
    for (const auto &f : faults) {
        // The fault is set anew each round and not cleared afterwards; the successful save at the
        // end depends on it being used up by the save it hits.
        SetSafeWriteFault(f.fault);
        lastError = 0;
        EXPECT_EQ(SaveTransformObject(newObject.p, QV2_SOURCE_FILE, dest, 0), 0u);
        EXPECT_EQ(lastError, f.code);
        EXPECT_EQ(ReadAll(name), good);
        EXPECT_EQ(Entries(), std::vector<std::string>{"keep.qv2"});
    }
    // Out of memory for the converted copy or the temporary name: nothing touched either.
    for (u32 n = 1; n <= 2; ++n) {
        // The number selects which allocation fails, counted from this call: 1 is the first and 2
        // the second, so the second round fails after the first allocation has succeeded.
        SetAllocFailure(n);
        lastError = 0;
        EXPECT_EQ(SaveTransformObject(newObject.p, QV2_SOURCE_FILE, dest, 0), 0u);
        EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
        EXPECT_EQ(ReadAll(name), good);
    }
    // Without this the save below would still run with the second allocation set to fail.
    SetAllocFailure(0);

    // A leftover temporary from an interrupted save neither blocks the save nor is clobbered.
    WriteAll(name + ".tmp0", Bytes{1, 2, 3});
    // The name ending in .tmp0 is taken, so the save has to use another temporary name, and the
    // listing below shows that this one is gone afterwards.
    ASSERT_EQ(SaveTransformObject(newObject.p, QV2_SOURCE_FILE, dest, 0), 1u);
    EXPECT_EQ(ReadAll(name).size(), newObject.h().totalSize);
    EXPECT_EQ(ReadAll(name + ".tmp0"), (Bytes{1, 2, 3}));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"keep.qv2", "keep.qv2.tmp0"}));
}

TEST_F(TransformFile, SaveOverSomethingThatCannotBeReplaced) {
    Owned o(Made('m', 3, 3));
    // A directory of that name: it exists, so 4, and it survives with no temporary left.
    fs::create_directory(dir / "taken");
    const std::string taken = Path("taken");
    lastError = 0;
    EXPECT_EQ(SaveTransformObject(o.p, QV2_SOURCE_FILE, const_cast<char *>(taken.c_str()), 0), 0u);
    EXPECT_EQ(lastError, QV2_ERR_FILE_ACCESS);
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});
    lastError = 0;
    EXPECT_EQ(WriteFileSafely("", "x", 1), 0u);
    EXPECT_EQ(lastError, QV2_ERR_FILE_NOT_FOUND);

    if (!WriteProtectionUnenforced()) {
        const std::string name = Path("ro.qv2");
        WriteAll(name, Bytes{9});
        // On POSIX systems a rename is governed by the directory's permissions and would replace a
        // read-only file, so the save has to look at the target file itself to refuse.
        ASSERT_TRUE(MakeReadOnly(name));
        lastError = 0;
        EXPECT_EQ(SaveTransformObject(o.p, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0),
                  0u);
        EXPECT_EQ(lastError, QV2_ERR_FILE_ACCESS);
        EXPECT_EQ(ReadAll(name), Bytes{9});
    }
}

TEST_F(TransformFile, LoadReportsNoMemoryAndKeepsNothing) {
    Owned o(Made('l', 3, 3));
    const std::string name = Path("m.qv2");
    ASSERT_EQ(SaveTransformObject(o.p, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0), 1u);
    Bytes image(o.h().totalSize);
    ASSERT_EQ(SaveTransformObject(o.p, QV2_SOURCE_MEMORY, image.data(), u32(image.size())), 1u);
    for (u32 kind : {QV2_SOURCE_FILE, QV2_SOURCE_MEMORY}) {
        const void *source =
            kind == QV2_SOURCE_FILE ? static_cast<const void *>(name.c_str()) : image.data();
        // Set again for each source kind, which restarts the count, so the check for one call
        // covers a single load. A count of 1 after the failure also shows that the load does not
        // try again.
        SetAllocFailure(1);
        lastError = 0;
        EXPECT_EQ(LoadTransformObject(kind, source), nullptr);
        EXPECT_EQ(lastError, QV2_ERR_NO_MEMORY);
        EXPECT_EQ(AllocCallCount(), 1u);  // the one block is all a load allocates
    }
    SetAllocFailure(0);
}

}  // namespace
