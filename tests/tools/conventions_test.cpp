// Command-line conventions: --help anywhere, --opt=value and short forms, "--", --version,
// exit status 2 for every usage error, examples in every help, progress, and a manual page that
// covers every option.
#include <regex>
#include <set>

#include "support/tool_fixture.h"

using namespace tooltest;

namespace {

// Both the help test and the manual page test walk this list, so a new command is covered by them
// once its name is added here.
const char *const kCommands[] = {"convert", "proof", "colors", "info",    "extract", "link",
                                 "hlut",    "save",  "apply",  "builtin", "chart",   "version"};

}  // namespace

// A help request must win over whatever else the line holds: the operands "a b" and "x" name no
// real files, yet the status is 0 and the text goes to standard output.
TEST_F(ToolTest, HelpAnywhereInACommandWithExamples) {
    for (const char *command : kCommands) {
        for (const std::string &arguments :
             {std::string(command) + " --help", std::string(command) + " a b -h",
              std::string(command) + " -f builtin:srgb --help x"}) {
            const ToolRun run = tool(arguments);
            EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
            // rfind with position 0 can match only at the very start, so this tests that the
            // output begins with the usage line of this command.
            EXPECT_EQ(run.out.rfind(std::string("usage: qv2 ") + command, 0), 0u) << arguments;
            EXPECT_NE(run.out.find("example"), std::string::npos) << arguments;
        }
    }
    ToolRun run = tool("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("examples:"), std::string::npos);
    // After "--" it is a file name like any other.
    run = tool("info -- --help");
    // Status 1 and not 2 shows that the command line was accepted and the command itself failed on
    // a missing file.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--help: no such file"), std::string::npos) << run.err;
}

// The outputs are compared as whole files, so spellings that mean the same must give the same
// bytes, metadata included, and nothing that changes from run to run may be written.
TEST_F(ToolTest, LongShortAndAttachedFormsReadTheSame) {
    ImageInfo info;
    info.width = 40, info.height = 30, info.colourChannels = 3, info.bits = 8;
    // The name starts with a dash, so it can only be given as an operand after "--".
    WriteImage(path("-in.png"), info, Chart(info));
    const std::string cmyk = kData + "/default_cmyk.icc";
    // Put before the command, this makes the test directory the current one. The names must be
    // relative here, since a full path would not begin with a dash.
    const std::string cd = "cd " + dir.string() + " && ";
    const std::vector<std::string> spellings = {
        "convert --to " + cmyk + " --intent relative --threads 2 --bits 16 -- -in.png a.tif",
        "convert -t " + cmyk + " -i relative -j2 -b 16 -- -in.png b.tif",
        "convert --to=" + cmyk + " --intent=relative --threads=2 --bits=16 -- -in.png c.tif",
        "convert -- -in.png d.tif -t " + cmyk,  // after "--" these are arguments
    };
    // Only the first three spellings are meant to work. In the fourth, -t and its value come after
    // "--" and count as operands, which makes too many.
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(tool(spellings[i], "", cd).status, 0) << spellings[i];
    EXPECT_EQ(FileBytes(path("a.tif")), FileBytes(path("b.tif")));
    EXPECT_EQ(FileBytes(path("a.tif")), FileBytes(path("c.tif")));
    EXPECT_EQ(tool(spellings[3], "", cd).status, 2) << "five arguments where two are expected";

    // Negative numbers are values.
    const ToolRun run = tool("colors -f builtin:lab -t builtin:lab -b 16 50 -20.5 -3");
    ASSERT_EQ(run.status, 0) << run.err;
    double L, a, b;
    // The literal text in the format must match the echoed input first, so a count of 3 proves
    // both the echo and the three results.
    ASSERT_EQ(std::sscanf(run.out.c_str(), "50 -20.5 -3 -> %lf %lf %lf", &L, &a, &b), 3);
    EXPECT_NEAR(a, -20.5, 0.1);
    EXPECT_NEAR(b, -3, 0.1);
}

// Each line must be refused in the same way: status 2, a single line on stderr that mentions help,
// and no output. Between them they cover missing and surplus operands, unknown options, options
// without their value, values given to plain switches, values outside a range or a set, and
// options that do not go together.
TEST_F(ToolTest, UsageErrorsExitWithTwoEverywhere) {
    ImageInfo info;
    info.width = 8, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string in = path("in.png"), out = path("out.png");
    // The vector type is spelled out because the list mixes std::string expressions with plain
    // literals, from which a bare braced list could not deduce one element type.
    for (const std::string &arguments : std::vector<std::string>{
             "convert " + in,
             "convert " + in + " " + out + " --sideways",
             "convert " + in + " " + out + " --threads",
             "convert " + in + " " + out + " -j 0",
             "convert " + in + " " + out + " --threads=many",
             "convert " + in + " " + out + " --quiet=yes",
             "convert " + in + " " + out + " --intent sideways",
             "convert " + in + " " + out + " --bits 12",
             "convert " + in + " " + out + " --memory-limit 1K",
             "convert " + in + " " + out + " --format png",
             "convert " + in + " " + path("out.bmp"),
             "convert " + in + " " + out + " --quality 0",
             "convert " + in + " " + out + " --quality=101",
             "convert " + in + " " + out + " --no-embedded=yes",
             "convert " + in + " " + out + " --link " + path("l.icc") + " -t builtin:srgb",
             "convert " + in + " " + out + " --out-bits 12",
             "convert -o " + dir.string() + " -F bmp " + in,
             "chart " + path("out.bmp"),
             "apply " + in + " " + out,
             "proof " + in + " " + out,
             "colors -f builtin:srgb 1 2 3",
             "colors -f builtin:srgb -t builtin:lab 1 two 3",
             "colors -f builtin:srgb -t builtin:lab 1 2",
             "info",
             "info a b",
             "info -x a",
             "extract " + in,
             "extract -x " + in + " " + path("out.icc"),
             "extract " + in + " a b",
             "link " + path("l.icc"),
             "link " + path("l.icc") + " -f builtin:srgb --mft1 --bits 16",
             "hlut -f builtin:srgb",
             "save a b -f builtin:srgb",
             "chart " + out + " --size 1x1",
             "chart " + out + " extra",
             "builtin extra",
             "version --now",
             "frobnicate",
         }) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 2) << arguments << "\n" << run.err;
        // Exactly one newline: a usage error must not print the full help text.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << arguments << run.err;
        EXPECT_NE(run.err.find("help"), std::string::npos) << arguments << "\n" << run.err;
    }
    // Checked once after the loop, since most of the lines name this same file and none of them
    // may have created it.
    EXPECT_FALSE(fs::exists(out));
}

// Three spellings of the version request must print identical text. Progress is then checked both
// when asked for and when it must stay silent.
TEST_F(ToolTest, VersionAndProgress) {
    const ToolRun version = tool("--version");
    EXPECT_EQ(version.status, 0);
    // The project's version and the library's, not a build date.
    EXPECT_TRUE(std::regex_search(version.out,
                                  std::regex(R"(^qv2 \d+\.\d+\.\d+ \(libqv2 \d+\.\d+\.\d+, )")))
        << version.out;
    EXPECT_EQ(tool("version").out, version.out);
    EXPECT_EQ(tool("-V").out, version.out);

    ImageInfo info;
    info.width = 1000, info.height = 800, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    // The trailing space lets the option strings below be appended directly.
    const std::string convert =
        "convert " + path("in.png") + " " + path("out.tif") + " --memory-limit 16M ";
    ToolRun run = tool(convert + "--progress");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Mpx/s"), std::string::npos) << run.err;
    // The final report must end its line, so that whatever is printed next starts on a new one.
    EXPECT_EQ(run.err.back(), '\n');
    // The empty string shows the default when stderr is captured. In the last case both options
    // are given and the quiet one wins.
    for (const char *quiet : {"", "--quiet", "--progress -q"}) {
        run = tool(convert + quiet);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "") << quiet << ": stderr is not a terminal, or --quiet";
    }
}

// The help texts are the reference: each long option they mention must occur somewhere in the
// page. Only the presence of the text is tested, not where it stands or what is said about it.
TEST_F(ToolTest, ManualPageCoversEveryCommandAndOption) {
    std::string page = Slurp(kData + "/../../tools/qv2.1");
    // An empty page would make every search below fail, so a wrong path is reported here once.
    ASSERT_FALSE(page.empty());
    // Roff escapes "-" as "\-".
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    // At least one lower-case letter must follow the two dashes, so a bare "--" in the help is not
    // taken for an option, and "--bits=16" yields "--bits".
    const std::regex longOption("--[a-z][a-z0-9-]*");
    for (const char *command : kCommands) {
        EXPECT_NE(page.find(command), std::string::npos) << command;
        const std::string help = tool(std::string(command) + " --help").out;
        // A set, because a help text may name an option several times and each should be looked up
        // once.
        std::set<std::string> options;
        for (auto it = std::sregex_iterator(help.begin(), help.end(), longOption);
             it != std::sregex_iterator(); ++it)
            options.insert(it->str());
        for (const std::string &option : options)
            EXPECT_NE(page.find(option), std::string::npos) << command << " " << option;
    }
    // With -z groff formats the page without printing it, and -ww turns on all its warnings. The
    // exit status is not used: anything at all on stderr fails the check. Where groff is missing
    // this part is left out.
    if (HaveCommand("groff")) {
        const std::string warnings = path("groff.txt");
        std::system(
            ("groff -man -Tutf8 -ww -z " + kData + "/../../tools/qv2.1 2>" + warnings).c_str());
        EXPECT_EQ(Slurp(warnings), "");
    }
}

TEST_F(ToolTest, OptionsReadAsGetoptLongReadsThem) {
    ImageInfo info;
    info.width = 40, info.height = 30, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    const std::string in = path("in.png"), cmyk = kData + "/default_cmyk.icc";
    // Bundled letters and unambiguous prefixes of long options mean what the full forms mean.
    ASSERT_EQ(tool("convert " + in + " " + path("a.tif") + " --to " + cmyk +
                   " --intent relative --threads 4 --quiet")
                  .status,
              0);
    // In "-qj4" the q takes no value, so j follows as a second option and takes the 4.
    // "-irelative" carries its value in the same word. "--qui" is long enough to tell --quiet from
    // --quality, which the "--q" below is not.
    for (const std::string &spelling :
         {"-qj4 -t " + cmyk + " -irelative", "--thr 4 --qui --to=" + cmyk + " --int relative"}) {
        const ToolRun run = tool("convert " + in + " " + path("b.tif") + " " + spelling);
        ASSERT_EQ(run.status, 0) << spelling << "\n" << run.err;
        EXPECT_EQ(FileBytes(path("a.tif")), FileBytes(path("b.tif"))) << spelling;
    }
    // Ambiguous prefixes, unknown options and the renamed --no-embed are refused by name.
    for (const auto &[arguments, message] : std::vector<std::pair<std::string, std::string>>{
             {"convert " + in + " o.png --q 5", "ambiguous (--quiet, --quality)"},
             {"convert " + in + " o.png -qx", "unknown option -x"},
             {"convert " + in + " o.png --no-embed", "--no-profile"},
             {"--frobnicate", "unknown option '--frobnicate'"},
             {"convert " + in + " o.png -q5", "unknown option -5"},
         }) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.err.find(message), std::string::npos) << arguments << "\n" << run.err;
    }
    // --no-profile leaves the profile out; --no-embedded ignores the input's.
    ASSERT_EQ(tool("convert " + in + " " + path("n.png") + " --no-profile").status, 0);
    ImageInfo written;
    ReadImage(path("n.png"), written);
    // The profile is looked for in the written file itself, not in what the tool prints.
    EXPECT_TRUE(written.icc.empty());
}

TEST_F(ToolTest, ColorsRefusesValuesOutOfRangeAndTakesPercent) {
    const std::string cmyk = kData + "/default_cmyk.icc";
    // The accepted range follows the source space: 300 and -1 lie outside the 0 to 255 of RGB, 101
    // is above the largest Lab lightness of 100, and 120 is too much once --percent is given.
    for (const std::string &values : std::vector<std::string>{
             "-f builtin:srgb -t builtin:lab 300 0 0", "-f builtin:srgb -t builtin:lab 0 -1 0",
             "-f builtin:lab -t builtin:srgb 101 0 0",
             "-f " + cmyk + " -t builtin:lab --percent 120 0 0 0"}) {
        const ToolRun run = tool("colors " + values);
        EXPECT_EQ(run.status, 2) << values;
        EXPECT_NE(run.err.find("out of range"), std::string::npos) << run.err;
    }
    // Without --percent the inks run from 0 to 255, so 255 and 51 are 100 and 20 percent (51 / 255
    // = 0.2), and both commands name the same colour.
    const ToolRun bytes = tool("colors -f " + cmyk + " -t builtin:lab -b 16 255 0 0 51");
    const ToolRun percent =
        tool("colors -f " + cmyk + " -t builtin:lab -b 16 --percent 100 0 0 20");
    ASSERT_EQ(percent.status, 0) << percent.err;
    // Only the part from the arrow on is compared, because the echoed inputs differ.
    EXPECT_EQ(bytes.out.substr(bytes.out.find("->")), percent.out.substr(percent.out.find("->")));
    // Here --percent applies to the CMYK result, while the RGB input keeps its 0 to 255 scale.
    // White must come out as no ink at all, printed with one decimal.
    const ToolRun out = tool("colors -f builtin:srgb -t " + cmyk + " --percent 255 255 255");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "255 255 255 -> 0.0 0.0 0.0 0.0\n");
}

TEST_F(ToolTest, FoldersFilesAndTargetsAsUsersExpect) {
    ImageInfo info;
    info.width = 16, info.height = 8, info.colourChannels = 3, info.bits = 8;
    WriteImage(path("in.png"), info, Chart(info));
    // --out-dir is made when missing, with its parents.
    ToolRun run = tool("convert -o " + path("new/deeper") + " -F tif " + path("in.png"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(path("new/deeper/in.tif")));
    // "-" reads standard input and writes standard output, whose type --format names.
    ASSERT_EQ(
        tool("convert " + path("in.png") + " " + path("ref.tif") + " -t builtin:wide-gamut").status,
        0);
    // The second argument is fed to the tool's standard input. Since the captured output must
    // equal the reference file byte for byte, nothing but the image may be written to standard
    // output.
    run = tool("convert - - -F tif -t builtin:wide-gamut", Slurp(path("in.png")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Slurp(path("ref.tif")));
    // The same check for apply, with a transform saved first and a reference made through named
    // files.
    ASSERT_EQ(tool("save " + path("t.qv2") + " -f builtin:srgb -t builtin:wide-gamut").status, 0);
    ASSERT_EQ(tool("apply " + path("t.qv2") + " " + path("in.png") + " " + path("ref2.tif")).status,
              0);
    run = tool("apply " + path("t.qv2") + " - - --format=tif", Slurp(path("in.png")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Slurp(path("ref2.tif")));
    // A dash has no extension from which the type could be taken, so leaving out --format is a
    // usage error, status 2.
    run = tool("convert " + path("in.png") + " -");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("needs --format"), std::string::npos) << run.err;
    // apply given an ICC profile says so and points to convert --link.
    run = tool("apply " + kData + "/default_cmyk.icc " + path("in.png") + " " + path("o.tif"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("an ICC profile"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--link"), std::string::npos) << run.err;
    // A read-only target is refused as the library refuses it (code 4), and left as it was.
    // File permissions do not bind the superuser: the tool then runs as nobody.
    const std::string prefix = geteuid() == 0 && HaveCommand("setpriv")
                                   ? "setpriv --reuid=65534 --regid=65534 --clear-groups "
                                   : "";
    // The skip comes this late so that the checks above still run, and their failures still count,
    // for a superuser without setpriv.
    if (geteuid() == 0 && prefix.empty()) GTEST_SKIP() << "root without setpriv";
    // The other user must be able to enter and write to this folder. Otherwise the run could fail
    // because of the folder and not because of the locked file.
    fs::permissions(dir, fs::perms::all);
    PutFile(path("locked.png"), {1, 2, 3});
    fs::permissions(path("locked.png"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    run = tool("convert " + path("in.png") + " " + path("locked.png"), "", prefix);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("(code 4)"), std::string::npos) << run.err;
    // In a writable folder a read-only file could still be replaced by renaming another over it,
    // so the old bytes are checked as well as the status.
    EXPECT_EQ(FileBytes(path("locked.png")), (std::vector<uint8_t>{1, 2, 3}));
}

// Each option string is paired with the build flags it should produce, and the tool's pixels must
// equal those of the C interface for exactly these flags.
TEST_F(ToolTest, PrecisionAndBlackPointCompensationReachTheBuildMode) {
    ImageInfo info;
    info.width = 32, info.height = 16, info.colourChannels = 3, info.bits = 8;
    const auto pixels = Chart(info);
    WriteImage(path("in.png"), info, pixels);
    const std::string cmyk = kData + "/default_cmyk.icc";
    // Each spelling builds what the C interface builds with the same mode; a library that does
    // not know a flag refuses it with code 11, which the tool reports.
    const uint32_t defaultFlags = qv2tool::kPreciseByDefault ? QV2_BUILD_PRECISE : 0;
    for (const auto &[options, flags] : std::vector<std::pair<std::string, uint32_t>>{
             {"", defaultFlags},
             {"--precision classic", 0},
             {"--precision precise", QV2_BUILD_PRECISE},
             {"--bpc --precision classic", QV2_BUILD_BPC},
             {"--precision=precise --bpc -i relative", QV2_BUILD_PRECISE | QV2_BUILD_BPC},
         }) {
        const ToolRun run = tool("convert " + path("in.png") + " " + path("out.tif") + " -t " +
                                 cmyk + " " + options);
        // Derived from the option text, so the reference uses the intent the tool was given; rows
        // that do not mention relative expect perceptual.
        const uint32_t intent = options.find("relative") != std::string::npos
                                    ? QV2_INTENT_RELATIVE
                                    : QV2_INTENT_PERCEPTUAL;
        QV2ResetErrorCode();
        std::vector<ProfileHandle> chain = {QV2CreateStandardProfile(QV2_STANDARD_SRGB),
                                            QV2OpenICCProfile(QV2_SOURCE_FILE, cmyk.c_str(), 0)};
        const uint32_t intents[2] = {intent, intent};
        // This transform only finds out whether the library accepts the flags. It converts
        // nothing; the reference pixels come from ApiConvertExact further down.
        TransformHandle t = QV2CreateTransform(chain.data(), 2, intents, 2, nullptr, 0,
                                               int32_t(QV2_BUILD_AUTO8 | flags));
        // Closed before the branch, so that both outcomes release the profiles.
        for (ProfileHandle p : chain) QV2CloseProfile(p);
        // When the library refuses the mode, the tool must fail with the same code. The row ends
        // here, as there is no new output to compare.
        if (!t) {
            EXPECT_EQ(run.status, 1) << options;
            EXPECT_NE(run.err.find("(code 11)"), std::string::npos) << options << run.err;
            continue;
        }
        QV2DeleteTransform(t);
        ASSERT_EQ(run.status, 0) << options << ": " << run.err;
        ImageInfo out;
        EXPECT_EQ(ReadImage(path("out.tif"), out),
                  ApiConvertExact({"builtin:srgb", cmyk}, int32_t(QV2_BUILD_AUTO8 | flags), 8,
                                  pixels, size_t(info.width) * info.height, intent))
            << options;
    }
    // link and save take them too.
    EXPECT_EQ(tool("link " + path("l.icc") + " -f builtin:srgb -t " + cmyk + " --precision classic")
                  .status,
              0);
    EXPECT_EQ(tool("save " + path("s.qv2") + " -f builtin:srgb -t " + cmyk + " --bogus").status, 2);
}
