// Faults found by attacking the tool: empty JPEG profile segments, strips outside the memory
// budget, unbounded and blocking reads of special files, thread-local destructors that abort
// under an address-space limit, and read-only targets.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands.h"
#include "support/tool_fixture.h"

using namespace tooltest;

// Every thread-local destructor that g++ code registers goes through here, so that a test can
// see which threads register one (each registration allocates, and glibc aborts the process
// when that allocation fails).
namespace {
std::atomic<unsigned> workerRegistrations{0};
std::thread::id mainThread = std::this_thread::get_id();
}  // namespace

extern "C" int __cxa_thread_atexit(void (*destructor)(void *), void *object, void *dso) {
    using Real = int (*)(void (*)(void *), void *, void *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_thread_atexit"));
    if (std::this_thread::get_id() != mainThread) ++workerRegistrations;
    return real(destructor, object, dso);
}

namespace {

// The sanitizers' shadow memory counts in a process's peak, so peaks are measured without them.
#if defined(__SANITIZE_ADDRESS__)
#define QV2_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV2_TEST_SANITIZED 1
#endif
#endif
#if defined(QV2_TEST_SANITIZED)
constexpr long PEAK_SLACK_KB = 1L << 30;
#else
constexpr long PEAK_SLACK_KB = 0;
#endif

class Robustness : public ToolFixture {};

struct Child {
    int status = -1000;  // exit status, or -signal; -1000 while it runs
    long peakKilobytes = 0;
};

// Runs the tool with `arguments` (output to /dev/null), killed after `seconds`.
Child RunTool(const std::vector<std::string> &arguments, int seconds = 20) {
    const pid_t pid = SpawnQuietTool(arguments);
    Child child;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int raw = 0;
    struct rusage usage {};
    while (wait4(pid, &raw, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            wait4(pid, &raw, 0, &usage);
            return child;  // still running when killed: -1000
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
    child.peakKilobytes = usage.ru_maxrss;
    return child;
}

std::vector<uint8_t> IccSegment(uint8_t sequence, uint8_t count, const std::vector<uint8_t> &part) {
    std::vector<uint8_t> segment = {'I', 'C', 'C', '_', 'P', 'R',      'O',
                                    'F', 'I', 'L', 'E', 0,   sequence, count};
    // A loop, not insert: g++ 12 warns falsely about an empty range inserted at the end.
    for (uint8_t byte : part) segment.push_back(byte);
    return segment;
}

// An empty ICC_PROFILE segment anywhere in the sequence adds nothing: the profile is the one
// libjpeg-turbo's reader puts together, and extract writes exactly those bytes.
TEST_F(Robustness, EmptyJpegProfileSegmentsAddNothing) {
    const auto srgb = FileBytes(kData + "/sRGB.icm");
    const std::vector<uint8_t> a(srgb.begin(), srgb.begin() + 1000),
        b(srgb.begin() + 1000, srgb.end());
    ImageInfo info;
    info.width = 16, info.height = 8, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    const std::vector<std::vector<std::vector<uint8_t>>> layouts = {
        {IccSegment(1, 3, {}), IccSegment(2, 3, a), IccSegment(3, 3, b)},
        {IccSegment(1, 3, a), IccSegment(2, 3, {}), IccSegment(3, 3, b)},
        {IccSegment(1, 3, a), IccSegment(2, 3, b), IccSegment(3, 3, {})},
        {IccSegment(2, 3, b), IccSegment(3, 3, {}), IccSegment(1, 3, a)},
    };
    for (size_t k = 0; k < layouts.size(); ++k) {
        SCOPED_TRACE(k);
        JpegOptions options;
        options.app2 = layouts[k];
        WriteJpeg(path("in.jpg"), info.width, info.height, 3, pixels, options);
        ASSERT_EQ(ReadJpeg(path("in.jpg")).icc, srgb);
        ImageInfo read;
        ReadImage(path("in.jpg"), read);
        EXPECT_EQ(read.icc, srgb);
        EXPECT_EQ(read.iccProblem, "");
        ASSERT_EQ(tool("extract " + path("in.jpg") + " " + path("out.icc")).status, 0);
        EXPECT_EQ(FileBytes(path("out.icc")), srgb);
        fs::remove(path("out.icc"));
    }
    // Segments that are all empty make no profile: named as damaged, nothing extracted.
    JpegOptions empty;
    empty.app2 = {IccSegment(1, 2, {}), IccSegment(2, 2, {})};
    WriteJpeg(path("in.jpg"), info.width, info.height, 3, pixels, empty);
    EXPECT_TRUE(ReadJpeg(path("in.jpg")).icc.empty());
    ImageInfo read;
    ReadImage(path("in.jpg"), read);
    EXPECT_TRUE(read.icc.empty());
    EXPECT_NE(read.iccProblem, "");
    EXPECT_EQ(tool("extract " + path("in.jpg") + " " + path("out.icc")).status, 1);
    EXPECT_FALSE(fs::exists(path("out.icc")));
}

void Put32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// An 8-bit RGB PNG of mid-grey pixels, made by hand: libpng writes no image wider than a
// million pixels.
std::vector<uint8_t> GreyRgbPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), size_t(width) * 3, 128);
    }
    uLongf packed = compressBound(uLong(raw.size()));
    std::vector<uint8_t> idat(packed);
    compress2(idat.data(), &packed, raw.data(), uLong(raw.size()), 9);
    idat.resize(packed);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char *type, const std::vector<uint8_t> &body) {
        Put32(png, uint32_t(body.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        png.insert(png.end(), typed.begin(), typed.end());
        Put32(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    std::vector<uint8_t> header;
    Put32(header, width);
    Put32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

// A proof of a 1048576 x 1 image: its title and legend strips are 3 million pixels wide, which
// the memory limit counts like every other buffer.
TEST_F(Robustness, ProofStripsStayWithinTheMemoryLimit) {
    PutFile(path("wide.png"), GreyRgbPng(1048576, 1));
    const std::string printer = kData + "/default_cmyk.icc";
    const Child limited = RunTool({"proof", path("wide.png"), path("proof.png"), "--printer",
                                   printer, "--memory-limit", "128M", "--quiet"});
    EXPECT_EQ(limited.status, 1);
    EXPECT_LT(limited.peakKilobytes, 160 * 1024 + PEAK_SLACK_KB);
    EXPECT_FALSE(fs::exists(path("proof.png")));
    const ToolRun run = tool("proof " + path("wide.png") + " " + path("proof.png") + " --printer " +
                             printer + " --memory-limit 128M --quiet");
    EXPECT_NE(run.err.find("over the memory limit of 128"), std::string::npos) << run.err;
    EXPECT_EQ(run.lines(), 1) << run.err;
}

// Profiles and transform files are read whole only from regular files, and no larger than the
// memory limit: devices and FIFOs are refused before a byte is read (a FIFO does not block).
TEST_F(Robustness, SpecialAndOversizedProfileFilesAreRefused) {
    ImageInfo info;
    info.width = 8, info.height = 4, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    { std::ofstream big(path("big.icc")); }
    fs::resize_file(path("big.icc"), 40u << 20);  // sparse: costs no disk
    for (const std::string &special : {std::string("/dev/zero"), path("fifo")}) {
        for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
                 {"convert", path("in.png"), path("out.png"), "--to", special},
                 {"info", special},
                 {"apply", special, path("in.png"), path("out.png")},
             }) {
            SCOPED_TRACE(arguments[0] + " " + special);
            const Child child = RunTool(arguments, 10);
            EXPECT_EQ(child.status, 1);
            EXPECT_LT(child.peakKilobytes, 64 * 1024 + PEAK_SLACK_KB);
        }
    }
    const ToolRun run = tool("info /dev/zero");
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    const Child child = RunTool({"convert", path("in.png"), path("out.png"), "--to",
                                 path("big.icc"), "--memory-limit", "16M"});
    EXPECT_EQ(child.status, 1);
    EXPECT_LT(child.peakKilobytes, 32 * 1024 + PEAK_SLACK_KB);
    const ToolRun big = tool("convert " + path("in.png") + " " + path("out.png") + " --to " +
                             path("big.icc") + " --memory-limit 16M");
    EXPECT_NE(big.err.find("more than the largest file read whole (16.0 MiB"), std::string::npos)
        << big.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

// The workers register no thread-local destructor, so a conversion that runs short of memory
// never dies in glibc's registration.
TEST_F(Robustness, WorkersRegisterNoThreadLocalDestructor) {
    ImageInfo info;
    info.width = 600, info.height = 400, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string cmyk = kData + "/default_cmyk.icc";
    for (const char *compression : {"deflate", "lzw"}) {
        SCOPED_TRACE(compression);
        std::vector<std::string> words = {
            "qv2",           "convert",  path("in.png"), path(std::string(compression) + ".tif"),
            "--to",          cmyk,       "--threads",    "4",
            "--compression", compression};
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        workerRegistrations = 0;
        {
            qv2tool::Arguments args(int(argv.size()), argv.data(), 2);
            ASSERT_EQ(qv2tool::RunConvert(args), 0);
        }
        EXPECT_EQ(workerRegistrations.load(), 0u);
    }
}

// Short of address space with many threads, the tool ends with its one-line message (or
// succeeds with fewer threads), never with an abort.
TEST_F(Robustness, AnAddressSpaceLimitEndsInOneLine) {
#if defined(QV2_TEST_SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtime needs more address space";
#endif
    ImageInfo info;
    info.width = 3000, info.height = 2000, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string cmyk = kData + "/default_cmyk.icc";
    for (int limit : {40000, 60000, 80000, 150000}) {
        SCOPED_TRACE(limit);
        const ToolRun run = tool("convert " + path("in.png") + " " + path("out.tif") + " --to " +
                                     cmyk + " --threads 15 --quiet",
                                 "", "ulimit -v " + std::to_string(limit) + "; ");
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.err;
        if (run.status == 1) {
            EXPECT_EQ(run.lines(), 1) << run.err;
        }
    }
}

// A run killed between naming its output and renaming it over the old file leaves a temporary;
// the next run that replaces a file there removes it (and never one of a running process).
TEST_F(Robustness, TemporariesOfKilledRunsAreRemoved) {
    ImageInfo info;
    info.width = 8, info.height = 4, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    char dead[64], live[64];
    std::snprintf(dead, sizeof dead, ".qv2-%lx-0.tmp", static_cast<unsigned long>(child));
    std::snprintf(live, sizeof live, ".qv2-%lx-0.tmp", static_cast<unsigned long>(getpid()));
    PutFile(path(dead), {'d'});
    PutFile(path(live), {'l'});
    PutFile(path("out.png"), {'o'});
    ASSERT_EQ(tool("convert " + path("in.png") + " " + path("out.png")).status, 0);
    EXPECT_FALSE(fs::exists(path(dead)));
    EXPECT_TRUE(fs::exists(path(live)));
}

// A write-protected output is not replaced, whatever the folder allows (checked unprivileged:
// the superuser may write anything).
TEST_F(Robustness, WriteProtectedTargetIsKept) {
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    ImageInfo info;
    info.width = 8, info.height = 4, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    PutFile(path("ro.png"), {'r', 'o'});
    fs::permissions(path("ro.png"), fs::perms::owner_read);
    const std::string cmyk = kData + "/default_cmyk.icc";
    for (const std::string &arguments :
         {"convert " + path("in.png") + " " + path("ro.png"),
          "link " + path("ro.png") + " --from builtin:srgb --to " + cmyk}) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
        EXPECT_EQ(FileBytes(path("ro.png")), (std::vector<uint8_t>{'r', 'o'}));
    }
    // In a folder that cannot be written the output is refused and nothing appears.
    fs::create_directory(path("locked"));
    fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const ToolRun run = tool("convert " + path("in.png") + " " + path("locked/out.png"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines(), 1) << run.err;
    EXPECT_TRUE(fs::is_empty(path("locked")));
    fs::permissions(path("locked"), fs::perms::owner_all);
}

}  // namespace
