// qv2: colour conversion of images and numbers, profile inspection and transform export.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands.h"
#include "safe_output.h"

namespace {

const char *const usage =
    "usage: qv2 COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  convert IN OUT     convert a PNG or TIFF image between profiles\n"
    "  proof IN OUT.png   soft proof of an RGB image on a printer, with a difference map\n"
    "  colors             translate numbers through a profile chain\n"
    "  info PROFILE       show a profile's header, tags, support and validity\n"
    "  link OUT.icc       write a device link for a profile chain\n"
    "  hlut OUT           write a hardware table (3 inputs, 4 outputs, 17 points)\n"
    "  save OUT           write a transform file for a profile chain\n"
    "  apply XFORM IN OUT convert an image through a transform file\n"
    "  chart OUT          write an RGB test chart\n"
    "  builtin            list the built-in profiles\n"
    "  version            print the library version\n"
    "\n"
    "Run 'qv2 COMMAND --help' for the options of a command. A profile is a file name or\n"
    "builtin:NAME (see 'qv2 builtin').\n";

struct Command {
    const char *name;
    int (*run)(qv2tool::Arguments &);
};

int RunVersion(qv2tool::Arguments &) {
    VersionRecord record;
    QV2GetVersion(&record);
    std::printf("libqv2 version 0x%08X, built %08X\n", record.version, record.date);
    return 0;
}

const Command commands[] = {
    {"convert", qv2tool::RunConvert}, {"proof", qv2tool::RunProof},
    {"colors", qv2tool::RunColors},   {"info", qv2tool::RunInfo},
    {"link", qv2tool::RunLink},       {"hlut", qv2tool::RunHardwareTable},
    {"save", qv2tool::RunSave},       {"apply", qv2tool::RunApply},
    {"builtin", qv2tool::RunBuiltin}, {"chart", qv2tool::RunChart},
    {"version", RunVersion},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        std::fputs(usage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    qv2tool::InstallSignalCleanup();
    for (const Command &command : commands) {
        if (std::strcmp(argv[1], command.name)) continue;
        // Every failure ends here, after the outputs' temporaries have been removed on the way.
        try {
            qv2tool::Arguments args(argc, argv, 2);
            return command.run(args);
        } catch (const qv2tool::ToolError &error) {
            std::fprintf(stderr, "qv2 %s: %s\n", command.name, error.message.c_str());
            return 1;
        } catch (const std::bad_alloc &) {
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
    std::fprintf(stderr, "qv2: unknown command '%s' (try 'qv2 --help')\n", argv[1]);
    return 2;
}
