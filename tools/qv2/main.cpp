// qv2: colour conversion of images and numbers, profile inspection and transform export.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands.h"
#include "safe_output.h"

namespace {

// Printed whole to stderr with status 2 when no command is given, and to stdout with status 0 for
// --help, -h or help. The command list here is separate text from the commands table, so a command
// added to one has to be added to the other by hand.
const char *const usage =
    "usage: qv2 COMMAND [ARGUMENTS]\n"
    "       qv2 --help | --version\n"
    "\n"
    "commands:\n"
    "  convert IN OUT     convert a PNG, TIFF, JPEG or WebP image between profiles (or a batch)\n"
    "  proof IN OUT.png   soft proof of an image on a printer, with a difference map\n"
    "  colors             translate numbers through a profile chain\n"
    "  info PROFILE       show a profile's header, tags, support and validity\n"
    "  info IMAGE         show an image's size, colours and embedded profile\n"
    "  extract IMAGE OUT  write the profile embedded in an image to a file\n"
    "  link OUT.icc       write a device link for a profile chain\n"
    "  hlut OUT           write a hardware table (3 inputs, 4 outputs, 17 points)\n"
    "  save OUT           write a transform file for a profile chain\n"
    "  apply XFORM IN OUT convert an image through a transform file\n"
    "  chart OUT          write an RGB test chart\n"
    "  builtin            list the built-in profiles\n"
    "  version            print the tool's and the library's version (also --version)\n"
    "\n"
    "Run 'qv2 COMMAND --help' for the options of a command, or see qv2(1). A profile is a\n"
    "file name or builtin:NAME (see 'qv2 builtin'). Options may come anywhere, as --name VALUE,\n"
    "--name=VALUE or an unambiguous prefix of the name; short letters may be bundled (-qj4);\n"
    "'--' ends them. Exit status: 0 done, 1 failed, 2 bad command line.\n"
    "\n"
    "examples:\n"
    "  qv2 convert photo.png photo-cmyk.tif --to printer.icc --intent relative\n"
    "  qv2 proof photo.png proof.png --printer printer.icc\n";

// One row of the dispatch table: main compares name with the first argument exactly, and what run
// returns becomes the exit status.
struct Command {
    const char *name;
    int (*run)(qv2tool::Arguments &);
};

// Answers both "qv2 version" and the --version and -V flags. A request for help ends it with
// status 0 before the arguments are checked or the library is asked.
int RunVersion(qv2tool::Arguments &args) {
    if (qv2tool::WantsHelp(args,
                           "usage: qv2 version\n\nPrints the tool's version and the version of "
                           "the library's interface.\n\nexample:\n  qv2 version\n"))
        return 0;
    qv2tool::ExpectNoArguments(args);
    VersionRecord record;
    QV2GetVersion(&record);
    std::printf("qv2 %s (libqv2 %s, interface version 0x%08X)\n", QV2_TOOL_VERSION,
                QV2_TOOL_VERSION, record.version);
    return 0;
}

// Searched from top to bottom, so names must stay distinct; the order has no other effect.
const Command commands[] = {
    {"convert", qv2tool::RunConvert}, {"proof", qv2tool::RunProof},
    {"colors", qv2tool::RunColors},   {"info", qv2tool::RunInfo},
    {"link", qv2tool::RunLink},       {"hlut", qv2tool::RunHardwareTable},
    {"save", qv2tool::RunSave},       {"apply", qv2tool::RunApply},
    {"builtin", qv2tool::RunBuiltin}, {"chart", qv2tool::RunChart},
    {"version", RunVersion},          {"extract", qv2tool::RunExtract},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(usage, stdout);
        return 0;
    }
    // The flags match no row's name, so the loop recognises the version row by its function
    // pointer instead. That row must keep pointing at RunVersion, or --version would end as an
    // unknown option.
    const bool version = first == "--version" || first == "-V";
    // Comes before any command runs, so that no output is begun without it; the help paths above
    // return without needing it.
    qv2tool::InstallSignalCleanup();
    for (const Command &command : commands) {
        if (first != command.name && !(version && command.run == RunVersion)) continue;
        // Every failure ends here, after the outputs' temporaries have been removed on the way.
        try {
            // Built inside the try so that an error thrown while taking the arguments is reported
            // like one from the command. The 2 skips the program name and the command.
            qv2tool::Arguments args(argc, argv, 2);
            return command.run(args);
        } catch (const qv2tool::UsageError &error) {
            // Uses the row's name rather than argv[1], so a mistake after -V is reported under
            // "version".
            std::fprintf(stderr, "qv2 %s: %s (see 'qv2 %s --help')\n", command.name,
                         error.message.c_str(), command.name);
            return 2;
        } catch (const qv2tool::ToolError &error) {
            std::fprintf(stderr, "qv2 %s: %s\n", command.name, error.message.c_str());
            return 1;
        } catch (const std::bad_alloc &) {
            // bad_alloc derives from std::exception, so this handler has to stand before the
            // general one to be reached. Its text is a fixed format that builds no string while
            // memory is short.
            std::fprintf(stderr,
                         "qv2 %s: out of memory: the system refused an allocation (try fewer "
                         "--threads or a lower --memory-limit)\n",
                         command.name);
            return 1;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "qv2 %s: %s\n", command.name, error.what());
            return 1;
        }
    }
    // A lone "-" has size 1 and is therefore reported as an unknown command, not as an option.
    if (first.size() > 1 && first[0] == '-')
        std::fprintf(stderr, "qv2: unknown option '%s' (try 'qv2 --help')\n", argv[1]);
    else
        std::fprintf(stderr, "qv2: unknown command '%s' (try 'qv2 --help')\n", argv[1]);
    return 2;
}
