// The tool never destroys data and never runs away on hostile input: outputs appear whole or not
// at all, an output that is an input is refused, signals and full disks leave the old file, and
// files that claim huge images fail early in little memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common.h"
#include "memory_budget.h"
#include "support/tool_fixture.h"
#include "worker_pool.h"

using namespace tooltest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC signals AddressSanitizer with a macro, Clang through __has_feature. The latter is tested in
// a nested #if because a compiler without it could not parse the call.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Appends the low 32 bits of `v`, highest byte first when `big`, as PNG wants, else lowest first,
// as the TIFFs here want. 300 becomes 00 00 01 2C or 2C 01 00 00.
void Put32(std::string &out, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) out += char(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// Little-endian only, for the TIFF fields; bits above the sixteenth are dropped.
void Put16(std::string &out, uint32_t v) { out += char(v), out += char(v >> 8); }

// Packs `raw` into a zlib stream, the form that both PNG image data and TIFF compression 8 carry.
std::string Deflate(const std::string &raw) {
    // compressBound gives the worst-case length, so the buffer cannot be too small. `size` goes
    // into compress2 as the capacity and comes back as the length used, to which the string is
    // then cut.
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

// Builds length, type, body and checksum. The length counts the body alone, while the CRC covers
// type and body, hence the joined `typed`. `type` must have at least four characters.
std::string PngChunk(const char *type, const std::string &body) {
    std::string chunk;
    Put32(chunk, uint32_t(body.size()), true);
    const std::string typed = std::string(type, 4) + body;
    chunk += typed;
    Put32(chunk,
          uint32_t(crc32(0, reinterpret_cast<const Bytef *>(typed.data()), uInt(typed.size()))),
          true);
    return chunk;
}

// An 8-bit RGB PNG header claiming width x height, with `idat` as its only image data.
std::string PngClaiming(uint32_t width, uint32_t height, bool interlaced, const std::string &idat) {
    std::string header;
    Put32(header, width, true);
    Put32(header, height, true);
    // After the two sizes come bit depth 8, colour type 2 (RGB), compression 0, filter 0 and the
    // interlace flag. Nothing compares the claimed size with `idat`, and the chunk checksums are
    // correct, so a reader meets a well-formed file that merely promises too much.
    header += std::string{8, 2, 0, 0, char(interlaced ? 1 : 0)};
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", idat) +
           PngChunk("IEND", "");
}

// A little-endian 8-bit RGB TIFF whose strips (`strips` of them, `rowsPerStrip` rows each) all
// point at the same `stripData` (compression 1 or 8), given `byteCount` as each strip's size.
std::string TiffClaiming(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                         uint16_t compression, const std::string &stripData, uint32_t byteCount) {
    // Rounds up so that a short last strip is counted: 200 rows at 100 per strip give 2, 1000000
    // at 16 give 62500. `rowsPerStrip` must not be zero.
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::string file = "II*";
    // The zero byte is added by itself because a string built from a literal would end at it.
    file += '\0';
    // The file is laid out as an 8-byte header, the strip data, the array of strip offsets, the
    // array of strip sizes and last the directory. Each array takes 4 bytes per strip, so 250
    // strips put the directory 2000 bytes after `arraysAt`. A single strip needs no arrays, as its
    // values fit in the directory itself.
    const uint32_t dataAt = 8, arraysAt = dataAt + uint32_t(stripData.size());
    const uint32_t ifdAt = arraysAt + (strips > 1 ? 8 * strips : 0);
    Put32(file, ifdAt, false);
    file += stripData;
    if (strips > 1) {
        // Repeating one offset is what keeps the file small: each strip costs 8 bytes of arrays
        // however many pixels it decodes to.
        for (uint32_t i = 0; i < strips; ++i) Put32(file, dataAt, false);
        for (uint32_t i = 0; i < strips; ++i) Put32(file, byteCount, false);
    }
    // One directory entry. Type 3 is a 16-bit number and type 4 a 32-bit one; `value` holds the
    // number itself, or the file offset of an array when there are several.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF wants the entries in ascending tag order, so a new one must go in its sorted place.
    // Tags 273 and 279, the strip offsets and sizes, switch between a direct value and an array
    // offset with the number of strips.
    const Entry entries[] = {
        {256, 4, 1, width},
        {257, 4, 1, height},
        {258, 3, 1, 8},
        {259, 3, 1, compression},
        {262, 3, 1, 2},
        {273, 4, strips, strips > 1 ? arraysAt : dataAt},
        {277, 3, 1, 3},
        {278, 4, 1, rowsPerStrip},
        {279, 4, strips, strips > 1 ? arraysAt + 4 * strips : byteCount},
        {284, 3, 1, 1},
    };
    Put16(file, uint16_t(std::size(entries)));
    for (const Entry &e : entries) {
        Put16(file, e.tag);
        Put16(file, e.type);
        Put32(file, e.count, false);
        // A lone 16-bit value fills the first half of the four-byte field and zeros pad the rest,
        // keeping each entry 12 bytes long.
        if (e.type == 3 && e.count == 1)
            Put16(file, e.value), Put16(file, 0);
        else
            Put32(file, e.value, false);
    }
    // A next-directory offset of zero ends the file's list of images.
    Put32(file, 0, false);
    return file;
}

void WriteFile(const std::string &path, const std::string &bytes) {
    // The temporary stream is closed at the end of the statement, so a tool started next sees the
    // whole file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, and callers compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The tool's temporaries left in a folder.
std::vector<std::string> Temporaries(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".qv2-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// How a spawned tool ended and the most resident memory it used. The defaults remain if waiting
// for it fails.
struct ChildRun {
    int status = -1;  // exit status, or -signal
    long peakKilobytes = 0;
};

ChildRun Wait(pid_t pid) {
    ChildRun run;
    int raw = 0;
    struct rusage usage {};
    // wait4 reaps the child and reports the usage of that child, where getrusage would give the
    // largest figure among the children reaped so far.
    if (wait4(pid, &raw, 0, &usage) != pid) return run;
    // An exit with 1 gives 1 and a death by SIGKILL gives -9, so one number tells refusals from
    // crashes.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
    // Linux counts ru_maxrss in kilobytes.
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

}  // namespace

TEST_F(ToolTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    ImageInfo info;
    info.width = 16, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    fs::copy_file(kData + "/default_cmyk.icc", path("cmyk.icc"));
    // The saved transform is needed by the "apply" case below, and its bytes are compared at the
    // end as well.
    ASSERT_EQ(
        tool("save " + path("t.qv2") + " --from builtin:srgb --to " + path("cmyk.icc")).status, 0);
    // Both links reach the same file under another name, so a comparison of path strings would
    // miss them.
    fs::create_hard_link(path("in.png"), path("hard.png"));
    fs::create_symlink(path("in.png"), path("soft.png"));
    const auto image = FileBytes(path("in.png")), profile = FileBytes(path("cmyk.icc")),
               transform = FileBytes(path("t.qv2"));

    const std::string cmyk = " --to " + path("cmyk.icc");
    // The image cases pair the plain name, the hard link and the symbolic link in different roles.
    // The last three aim the output at the profile that --to reads.
    for (const std::string &arguments : {
             "convert " + path("in.png") + " " + path("in.png"),
             "convert " + path("in.png") + " " + path("hard.png"),
             "convert " + path("soft.png") + " " + path("in.png"),
             "convert " + path("in.png") + " " + path("soft.png") + " --from " + path("in.png"),
             "apply " + path("t.qv2") + " " + path("in.png") + " " + path("hard.png"),
             "proof " + path("in.png") + " " + path("soft.png") + " --printer " + path("cmyk.icc"),
             "link " + path("cmyk.icc") + " --from builtin:srgb" + cmyk,
             "save " + path("cmyk.icc") + " --from builtin:srgb" + cmyk,
             "hlut " + path("cmyk.icc") + " --from builtin:srgb" + cmyk,
         }) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_NE(run.err.find("is the same file as the input"), std::string::npos)
            << arguments << "\n"
            << run.err;
    }
    EXPECT_EQ(FileBytes(path("in.png")), image);
    EXPECT_EQ(FileBytes(path("cmyk.icc")), profile);
    EXPECT_EQ(FileBytes(path("t.qv2")), transform);
    // Renaming a finished file over the link would leave in.png intact yet turn the link into a
    // plain file, which the byte comparisons would not show.
    EXPECT_TRUE(fs::is_symlink(path("soft.png")));
    EXPECT_TRUE(Temporaries(dir).empty());
}

TEST_F(ToolTest, AFailedOutputLeavesTheOldFileAndNoTemporary) {
    ImageInfo info;
    info.width = 300, info.height = 200, info.colourChannels = 3, info.bits = 16;
    WriteImage(path("in.tif"), info, Chart(info));
    // A TIFF whose compressed strips stop half-way: the reader fails part-way through.
    const std::string strip = Deflate(std::string(size_t(300) * 3 * 100, '\x20'));
    // The size given for each strip is the shortened one, so the data lies where the directory
    // says and it is the zlib stream that ends too soon.
    WriteFile(path("cut.tif"), TiffClaiming(300, 200, 100, 8, strip.substr(0, strip.size() / 2),
                                            uint32_t(strip.size() / 2)));
    const std::string cmyk = kData + "/default_cmyk.icc";

    // A file-size limit stands in for a full disk: writes past it fail (with SIGXFSZ ignored).
    const std::string full = "trap '' XFSZ; ulimit -f 8; ";
    // A signal ignored in the shell stays ignored in the program it starts, so an oversized write
    // returns an error instead of killing the tool. `mention` is what the message must contain:
    // the first case has no limit and must blame its input, the others their output or the failed
    // write.
    const struct {
        std::string prefix, arguments, output, mention;
    } cases[] = {
        {"", "convert " + path("cut.tif") + " " + path("old.tif"), "old.tif", "cut.tif"},
        {full, "convert " + path("in.tif") + " " + path("old.tif") + " --to " + cmyk, "old.tif",
         "old.tif"},
        {full, "link " + path("old.icc") + " --from builtin:srgb --to " + cmyk, "old.icc",
         "cannot write the file"},
        {full, "save " + path("old.icc") + " --from builtin:srgb --to " + cmyk + " --bits 16",
         "old.icc", "cannot write the file"},
        {full, "chart " + path("old.tif") + " --size 2000x2000", "old.tif", "old.tif"},
        {full, "proof " + path("in.tif") + " " + path("old.tif") + " --printer " + cmyk, "old.tif",
         "old.tif"},
    };
    for (const auto &c : cases) {
        // Written afresh for each case by the test itself, which is not under the limit.
        std::ofstream(path(c.output)) << "precious";
        const std::string command = c.prefix + QV2_TOOL + " " + c.arguments + " >" +
                                    path("stdout") + " 2>" + path("stderr");
        // std::system starts a new shell each time, so the limit ends with the command and does
        // not reach the next case.
        const int raw = std::system(command.c_str());
        const std::string err = Slurp(path("stderr"));
        // Status 1 also rules out a death by signal, which a shell reports as 128 plus the signal
        // number.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.arguments << "\n" << err;
        EXPECT_NE(err.find(c.mention), std::string::npos) << c.arguments << "\n" << err;
        // One newline means a single-line message.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(Slurp(path(c.output)) == "precious") << c.arguments;
        EXPECT_TRUE(Temporaries(dir).empty()) << c.arguments;
        EXPECT_FALSE(fs::exists(path(c.output + ".bak"))) << c.arguments;
    }
    // The same conversions succeed without the limit and replace the file.
    ASSERT_EQ(tool("link " + path("old.icc") + " --from builtin:srgb --to " + cmyk).status, 0);
    // An ICC profile begins with its own length as a big-endian 32-bit number, so equality shows a
    // complete profile in place of the old text.
    EXPECT_EQ(FileBytes(path("old.icc")).size(),
              qv2tool::BigEndian32(FileBytes(path("old.icc")), 0));
    EXPECT_TRUE(Temporaries(dir).empty());
}

// True when process `pid` has a file in `dir` open other than `input`: its output.
bool WritesInto(pid_t pid, const fs::path &dir, const std::string &input) {
    // With an error code, a process that has gone or a descriptor closed since the listing counts
    // as no match instead of throwing.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        // The added slash keeps out sibling folders whose names merely begin the same. A file
        // without a name still shows here under its folder, so the output is found before it is
        // complete. `dir` must be free of symbolic links, since /proc gives resolved paths.
        if (!ec && target.rfind(dir.string() + "/", 0) == 0 && target.find(input) == target.npos)
            return true;
    }
    return false;
}

// Interrupted, terminated, stopped by a file-size limit or killed outright: the old file stays
// and nothing is left beside it, the output being unnamed until complete.
TEST_F(ToolTest, InterruptedConversionRemovesItsTemporary) {
    // 16000 x 16000 pixels whose strips all share one small compressed block: a tiny file that
    // takes seconds to convert.
    const uint32_t width = 16000, rows = 64;
    // One strip decodes to 16000 x 3 x 64 = 3072000 bytes, and 250 of them make 768 million.
    const std::string strip = Deflate(std::string(size_t(width) * 3 * rows, '\x40'));
    WriteFile(path("big.tif"), TiffClaiming(width, 16000, rows, 8, strip, uint32_t(strip.size())));
    // SIGKILL cannot be caught, so in that round no clean-up code of the tool can run and the
    // folder must already be in order.
    for (int signal : {SIGINT, SIGTERM, SIGXFSZ, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        std::ofstream(path("out.tif")) << "precious";
        const pid_t pid = SpawnQuietTool({"convert", path("big.tif"), path("out.tif"), "--to",
                                          kData + "/default_cmyk.icc", "--threads", "2"});
        const auto start = std::chrono::steady_clock::now();
        // Waits for the output to be open, so the signal does not arrive while the tool is still
        // starting; gives up after 20 seconds.
        while (!WritesInto(pid, dir, "big.tif") &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The loop also ends on the timeout, so the condition is asked again.
        ASSERT_TRUE(WritesInto(pid, dir, "big.tif")) << "the conversion never started";
        // Gives the conversion a moment to get into its pixels before the signal lands.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, signal);
        const ChildRun run = Wait(pid);
        // For SIGTERM this is -15: the tool must die of the signal, not exit with a code of its
        // own.
        EXPECT_EQ(run.status, -signal) << "ends as the signal's default would";
        EXPECT_TRUE(Temporaries(dir).empty());
        EXPECT_EQ(Entries(dir), (std::vector<std::string>{"big.tif", "out.tif"}));
        EXPECT_TRUE(Slurp(path("out.tif")) == "precious");
    }
}

TEST_F(ToolTest, FilesClaimingHugeImagesFailEarlyInLittleMemory) {
    // 67 bytes claiming 30000 x 30000 interlaced pixels, and headers claiming 10^6 x 10^6.
    const std::string bomb = PngClaiming(30000, 30000, true, Deflate(std::string(2, '\0')));
    // 8 bytes of signature, 25 of IHDR, 22 of IDAT and 12 of IEND; each chunk adds 12 bytes to its
    // body, and two zero bytes deflate to 10.
    ASSERT_EQ(bomb.size(), 67u);
    WriteFile(path("bomb.png"), bomb);
    WriteFile(path("huge.png"),
              PngClaiming(1000000, 1000000, false, Deflate(std::string(1000, '\0'))));
    // A strip height equal to the image height gives a single strip, which claims nearly 4 GiB of
    // data although the file holds none.
    WriteFile(path("huge.tif"), TiffClaiming(1000000, 1000000, 1000000, 1, "", 0xFFFFFFFFu));
    // Here there are 62500 strips, each due to decode to 48 million bytes from a block that yields
    // 64.
    WriteFile(path("huge-strips.tif"),
              TiffClaiming(1000000, 1000000, 16, 8, Deflate(std::string(64, '\0')), 64));
    const std::string cmyk = kData + "/default_cmyk.icc";
    for (const char *name : {"bomb.png", "huge.png", "huge.tif", "huge-strips.tif"}) {
        for (const char *output : {"out.png", "out.tif"}) {
            std::vector<std::string> arguments = {"convert", path(name), path(output)};
            // PNG cannot hold CMYK, so only the TIFF output also goes through the CMYK profile.
            if (std::string(output) == "out.tif") arguments.insert(arguments.end(), {"--to", cmyk});
            const ChildRun run = Wait(SpawnQuietTool(arguments));
            EXPECT_EQ(run.status, 1) << name;
            // 256 MiB, where the pixels of the smallest claim, 30000 x 30000 x 3 bytes, would take
            // 2.7 billion.
            EXPECT_LT(run.peakKilobytes, 256 * 1024) << name << " -> " << output;
            std::printf("[ peak     ] %s -> %s: %ld KB\n", name, output, run.peakKilobytes);
        }
        const ChildRun proof =
            Wait(SpawnQuietTool({"proof", path(name), path("proof.png"), "--printer", cmyk}));
        EXPECT_EQ(proof.status, 1) << name;
        EXPECT_LT(proof.peakKilobytes, 256 * 1024) << name << " proof";
    }
    // Run once more through tool(), whose result carries the error text. No --memory-limit is
    // given, so the limit named in the message is the default.
    const ToolRun refused = tool("convert " + path("bomb.png") + " " + path("out.png"));
    EXPECT_NE(refused.err.find("interlaced PNG of 30000 x 30000 pixels"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("over the memory limit of 1.0 GiB"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(Temporaries(dir).empty());
}

TEST_F(ToolTest, OutOfMemoryAndRefusedThreadsUnderAnAddressSpaceLimit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs more address space";
    WriteFile(path("bomb.png"), PngClaiming(30000, 30000, true, Deflate(std::string(2, '\0'))));
    ImageInfo info;
    info.width = 400, info.height = 300, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    const std::string cmyk = kData + "/default_cmyk.icc";
    // The shell counts this limit in kilobytes, so the tool gets about 293 MiB of address space.
    const std::string limit = "ulimit -v 300000; ";

    // Within its own budget, but past what the system gives: one clear line.
    ToolRun run = tool("convert " + path("bomb.png") + " " + path("o.png") + " --memory-limit 100G",
                       "", limit);
    // The 100G budget lets the image's 2.7 billion bytes pass the tool's own check, so the failure
    // comes from the allocation.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

    // Far more threads than the address space has stacks for: fewer are used, same pixels.
    run = tool(
        "convert " + path("in.png") + " " + path("o.tif") + " --to " + cmyk + " --threads 1000", "",
        limit);
    ASSERT_EQ(run.status, 0) << run.err;
    ImageInfo written;
    // The expected pixels come straight from the library in this process, with built-in sRGB as
    // the source that the command line leaves unnamed.
    EXPECT_EQ(ReadImage(path("o.tif"), written),
              ApiConvert({"builtin:srgb", cmyk}, QV2_BUILD_AUTO8, 8, pixels,
                         size_t(info.width) * info.height, QV2_INTENT_PERCEPTUAL));
    EXPECT_TRUE(Temporaries(dir).empty());
}

// Replaces the pool's way of starting threads with one that refuses after `granted` starts, so a
// shortage can be tested without exhausting the system.
TEST(WorkerPool, RunsEveryTaskWithTheThreadsItCouldStart) {
    for (unsigned granted : {0u, 1u, 3u}) {
        unsigned started = 0;
        qv2tool::WorkerPool pool(8, [&](std::function<void()> body) {
            // Throws the error std::thread itself gives when the system has no thread to spare.
            // `started` no longer grows, so later attempts are refused too.
            if (started == granted)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(body));
        });
        // The calling thread counts as a worker, so with no thread granted the size is 1 and the
        // tasks still run.
        EXPECT_EQ(pool.size(), granted + 1);
        // The counters are atomic because tasks may run on several threads. Three rounds must
        // leave exactly 3 in each, so a skipped task and a repeated one both show.
        std::vector<std::atomic<int>> hits(1000);
        for (int round = 0; round < 3; ++round) pool.run(hits.size(), [&](size_t i) { ++hits[i]; });
        for (const auto &h : hits) ASSERT_EQ(h.load(), 3);

        // A failing task: the others finish, the first failure comes back, the pool stays usable.
        std::atomic<int> finished{0};
        EXPECT_THROW(pool.run(100,
                              [&](size_t i) {
                                  if (i == 7) throw std::runtime_error("task 7");
                                  ++finished;
                              }),
                     std::runtime_error);
        // Task 7 throws before it counts, so 99 is the most the other tasks can reach.
        EXPECT_LE(finished.load(), 99);
        // Counting up never gives -1, so this value proves that the new task ran, and that the
        // earlier exception was not thrown again.
        pool.run(1, [&](size_t) { finished = -1; });
        EXPECT_EQ(finished.load(), -1);
    }
}

TEST(MemoryBudget, SizesAndReservations) {
    using qv2tool::ParseMemorySize;
    // Suffixes are powers of 1024 in either case, and fractions are allowed: 1.5GiB is 3 x 2^29 =
    // 1610612736. A bare number counts bytes.
    EXPECT_EQ(ParseMemorySize("512M", "--memory-limit"), 512ull << 20);
    EXPECT_EQ(ParseMemorySize("4g", "--memory-limit"), 4ull << 30);
    EXPECT_EQ(ParseMemorySize("1.5GiB", "--memory-limit"), 3ull << 29);
    EXPECT_EQ(ParseMemorySize("20000000", "--memory-limit"), 20000000ull);
    // "12" is well formed but refused, unlike 20000000 above. "nanG" and "1e30" are texts that a
    // floating-point parser accepts although no 64-bit size can hold them.
    for (const char *bad : {"", "M", "12", "1X", "-1G", "nanG", "1e30"})
        EXPECT_THROW(ParseMemorySize(bad, "--memory-limit"), qv2tool::UsageError) << bad;

    // The limit is shared by the whole process, which is why the test puts the default back at the
    // end.
    qv2tool::SetMemoryLimit(100 << 20);
    {
        qv2tool::MemoryReservation a(60 << 20, "a");
        // 60 + 50 MiB exceeds 100. The refused request must leave nothing counted, or `c`, which
        // fills the limit exactly with 60 + 40, would fail.
        EXPECT_THROW(qv2tool::MemoryReservation(50 << 20, "b"), qv2tool::ToolError);
        qv2tool::MemoryReservation c(40 << 20, "c");
    }
    // Succeeds only if `a` and `c` gave back their full amounts when their scope ended.
    qv2tool::MemoryReservation again(100 << 20, "all of it, once the others are gone");
    // Added to the 100 MiB already held, this would wrap round in 64 bits to one byte below the
    // limit, so a plain sum would let it through.
    EXPECT_THROW(qv2tool::MemoryReservation(UINT64_MAX, "everything"), qv2tool::ToolError);
    qv2tool::SetMemoryLimit(qv2tool::kDefaultMemoryLimit);
}

TEST_F(ToolTest, InfoFailsForProfilesThatCannotBeReadOrUsed) {
    const std::string srgb = Slurp(kData + "/sRGB.icm");
    // The kept part includes the whole 128-byte header, which still states the full length.
    WriteFile(path("cut.icc"), srgb.substr(0, 1000));
    WriteFile(path("junk.icc"), std::string(300, 'x'));
    std::string noCurve = srgb;
    // The search starts behind the 128-byte header, where the tag table lies. Renaming the entry
    // to the same length moves no offset, so the profile stays well formed but lacks its red
    // curve. sRGB.icm must contain the tag, or replace() throws.
    noCurve.replace(noCurve.find("rTRC", 128), 4, "xTRC");
    WriteFile(path("no-curve.icc"), noCurve);
    fs::create_directory(path("folder.icc"));

    const struct {
        std::string file, mention;
    } cases[] = {
        {"junk.icc", "profile layer: bad file data (code 5)"},
        {"cut.icc", "profile layer: bad file data (code 5)"},
        {"no-curve.icc", "the tags its class needs are missing (verdict 0x8021)"},
        {"folder.icc", "is a folder, not a file"},
        {"missing.icc", "no such file"},
    };
    for (const auto &c : cases) {
        const ToolRun run = tool("info " + path(c.file));
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << c.file << "\n" << run.err;
    }
    // A good file and a built-in name must pass, so the failures above are not simply "info"
    // refusing everything.
    EXPECT_EQ(tool("info " + kData + "/sRGB.icm").status, 0);
    EXPECT_EQ(tool("info builtin:lab").status, 0);
}

TEST_F(ToolTest, FoldersAreNamedAsSuch) {
    ImageInfo info;
    info.width = 8, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    fs::create_directory(path("folder.png"));
    // A folder is put in turn where the input image, the output, the profile, the transform and
    // the link output belong.
    for (const auto &[arguments, mention] : std::vector<std::pair<std::string, std::string>>{
             {"convert " + path("folder.png") + " " + path("o.png"), "is a folder"},
             {"convert " + path("in.png") + " " + path("folder.png"), "is a folder"},
             {"convert " + path("in.png") + " " + path("o.png") + " --to " + dir.string(),
              "is a folder"},
             {"apply " + dir.string() + " " + path("in.png") + " " + path("o.png"), "is a folder"},
             {"link " + path("folder.png") + " --from builtin:srgb --to builtin:lab",
              "is a folder"},
         }) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_NE(run.err.find(mention), std::string::npos) << arguments << "\n" << run.err;
    }
    // The folder given as an output must not have been replaced by a file.
    EXPECT_TRUE(fs::is_directory(path("folder.png")));
    EXPECT_TRUE(Temporaries(dir).empty());
}

TEST_F(ToolTest, TheSameConversionGivesTheSameBytes) {
    ImageInfo info;
    info.width = 20, info.height = 10, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    // Two runs for each format, so a run-dependent value written by either format or by the
    // embedded profile can show as a difference.
    for (const char *name : {"a.tif", "b.tif", "a.png", "b.png"})
        ASSERT_EQ(
            tool("convert " + path("in.png") + " " + path(name) + " --to builtin:wide-rgb").status,
            0);
    EXPECT_EQ(FileBytes(path("a.tif")), FileBytes(path("b.tif")));
    EXPECT_EQ(FileBytes(path("a.png")), FileBytes(path("b.png")));
    // The embedded copy of a built-in profile is dated with the library's release.
    ImageInfo written;
    ReadImage(path("a.png"), written);
    // An ICC header is 128 bytes long, so the reads below stay inside the data.
    ASSERT_GE(written.icc.size(), 128u);
    VersionRecord version{};
    QV2GetVersion(&version);
    // The header keeps its creation time from byte 24 as six 16-bit numbers, year first.
    // `version.date` is one decimal number whose last two digits are the day, the two before them
    // the month and the rest the year.
    EXPECT_EQ(qv2tool::BigEndian16(written.icc, 24), version.date / 10000);
    EXPECT_EQ(qv2tool::BigEndian16(written.icc, 26), version.date / 100 % 100);
    EXPECT_EQ(qv2tool::BigEndian16(written.icc, 28), version.date % 100);
    // Bytes 30, 32 and 34 hold hour, minute and second, which must be zero, as the release gives
    // only a day.
    for (size_t at = 30; at < 36; at += 2) EXPECT_EQ(qv2tool::BigEndian16(written.icc, at), 0);
}
