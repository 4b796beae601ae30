// Accuracy over real profiles: every .icc/.icm file under the given folders (by default the
// folders where Debian's profile packages put them) that both libqv2 and Little CMS can use is
// measured in relative colorimetric chains from sRGB and to sRGB, at 8 and 16 bits, classic and
// precise, against the exact reference of tests/support/accuracy.h (Little CMS unoptimised, in
// doubles), on a lattice plus pseudo-random colours. Little CMS's own path and the floor (the
// exact result rounded to the output depth) stand beside each chain. Not a timing: it prints a
// summary, the worst chains (mean > 1 or max > 30) and the profiles skipped, with why.
//
// A chain from a profile whose exact results leave the range of the 16-bit connection space
// (high-dynamic-range profiles) is also measured over the colours that stay inside it.
//
//   profile_survey [--random N] [--lattice P] [--modes auto|lut|matrix] [--all] [--only TEXT]
//                  [FOLDER...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "qv2/extensions.h"
#include "support/accuracy.h"

#ifndef QV2_TEST_DATA
// main takes sRGB.icm from here, and that profile is one end of each chain, so with this relative
// fallback the working directory matters.
#define QV2_TEST_DATA "tests/data"
#endif

namespace {

namespace fs = std::filesystem;

// Used only when no folder is given on the command line. A folder that does not exist adds no
// files and does not stop the survey.
const char *const kDefaultFolders[] = {"/usr/share/color/icc", "/usr/share/color/argyll/ref",
                                       "/usr/share/rawtherapee/iccprofiles"};

// The defaults hold unless main overwrites them. The only filter points into argv and owns
// nothing; null means no filter.
struct Options {
    uint32_t random = 5000;
    uint32_t lattice = 9;
    int32_t mode8 = QV2_BUILD_AUTO8;  // the 16-bit mode is the next one
    bool all = false;
    const char *only = nullptr;
    std::vector<std::string> folders;
};

// One chain at one depth: classic, precise, Little CMS's own path and the floor.
struct Row {
    // The have flags say whether the classic and precise figures were measured, and readers must
    // test them first. The peer and floor figures need no flag, since MeasureProfile stores a row
    // only after both have succeeded.
    std::string profile, direction;
    bool sixteen = false;
    bool haveClassic = false, havePrecise = false;
    accuracy::Figures classic, precise, peer, floor;
    // Colours whose exact connection-space value the 16-bit encoding cannot hold, and the
    // figures over the others.
    uint32_t beyondPcs = 0;
    // Filled only for chains from the profile to sRGB in which some, but not all, colours are
    // beyond the range.
    accuracy::Figures classicInside, preciseInside;
};

struct Skip {
    std::string profile, why;
};

// Either limit is enough, and both comparisons are strict: a mean of 0.4 with a maximum of 31
// counts as beyond, while a mean of exactly 1 with a maximum of 30 does not.
bool Beyond(const accuracy::Figures &f) { return f.mean > 1.0 || f.max > 30.0; }

// Changes ASCII letters only, whatever the locale, so the other bytes of a path pass through as
// they are. It serves both the extension test and the --only filter.
std::string Lower(std::string s) {
    for (char &c : s) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Takes the four bytes from the highest down, so 0x434D594B reads as CMYK. Bytes outside printable
// ASCII become question marks, which keeps a damaged header from upsetting the printed table.
std::string Signature(cmsUInt32Number s) {
    std::string t;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((s >> shift) & 0xFF);
        t += c >= 32 && c < 127 ? c : '?';
    }
    return t;
}

// The library may have no text for a code, in which case the number stands alone.
std::string CodeText(uint32_t code) {
    const char *text = QV2GetErrorText(code);
    return "code " + std::to_string(code) + (text != nullptr ? std::string(" (") + text + ")" : "");
}

// The profile files under the folders, each distinct content once (packages ship copies).
std::vector<std::string> FindProfiles(const std::vector<std::string> &folders, uint32_t &found) {
    // The whole file content is the key, so two profiles count as copies only when they are
    // identical byte for byte. The price is that the contents stay in memory until the function
    // returns.
    std::map<std::string, std::string> byContent;
    std::vector<std::string> paths;
    found = 0;
    for (const std::string &folder : folders) {
        std::error_code ec;
        // The error-code forms keep an unreadable folder from throwing. If opening or advancing
        // fails, the walk of that folder ends, and the next folder starts with a fresh code.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::string ext = Lower(it->path().extension().string());
            if (ext == ".icc" || ext == ".icm") paths.push_back(it->path().string());
        }
    }
    // Sorting fixes which copy represents a content, the first path in order, and makes the report
    // independent of the order in which the file system lists files.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> distinct;
    for (const std::string &p : paths) {
        std::ifstream in(p, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Counts copies too, so the first summary line can show both the files found and the
        // distinct ones.
        ++found;
        if (byContent.emplace(bytes, p).second) distinct.push_back(p);
    }
    return distinct;
}

// Marks the colours of a chain from `path` whose connection-space value (relative
// colorimetric, unoptimised doubles) leaves the 16-bit encoding's range; the count.
uint32_t MarkBeyondPcs(const accuracy::Reference &r, const std::string &path,
                       std::vector<bool> &beyond) {
    // The largest value of the 16-bit XYZ encoding, 65535 / 32768, just under 2. A component of
    // exactly 2 is therefore marked.
    constexpr double XYZ_MAX = 1.0 + 32767.0 / 32768.0;
    cmsHPROFILE in = cmsOpenProfileFromFile(path.c_str(), "r");
    // Returning 0 means either that no colour is beyond or that the check could not be made; the
    // caller splits the colours in neither case. On this path the vector is left as it was passed.
    if (in == nullptr) return 0;
    // The test is made in the profile's own connection space, because Lab and XYZ have different
    // limits.
    const bool lab = cmsGetPCS(in) == cmsSigLabData;
    cmsHPROFILE pcs = lab ? cmsCreateLab4Profile(nullptr) : cmsCreateXYZProfile();
    cmsHTRANSFORM t =
        pcs ? cmsCreateTransform(in, accuracy::DoubleFormat(r.chain.inputs, r.chain.inputType), pcs,
                                 lab ? TYPE_Lab_DBL : TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                 cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
            : nullptr;
    uint32_t count = 0;
    // One flag per colour, as Without indexes the vector by colour number. If the transform cannot
    // be created, all flags stay false and the count stays 0.
    beyond.assign(r.count, false);
    if (t != nullptr) {
        const double scale = accuracy::DoubleScale(r.chain.inputs, r.chain.inputType);
        for (uint32_t n = 0; n < r.count; ++n) {
            // Four input values are enough because ChannelsOf admits no space with more than four
            // channels.
            double colour[4], v[3];
            for (uint32_t c = 0; c < r.chain.inputs; ++c)
                colour[c] = r.colours[std::size_t(n) * r.chain.inputs + c] * scale;
            cmsDoTransform(t, colour, v, 1);
            // Values on a limit still fit: an L* of 100 is kept, while an a* of 128 is marked.
            const bool out = lab ? v[0] < 0 || v[0] > 100 || v[1] < -128 || v[1] > 127.99 ||
                                       v[2] < -128 || v[2] > 127.99
                                 : v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] > XYZ_MAX ||
                                       v[1] > XYZ_MAX || v[2] > XYZ_MAX;
            beyond[n] = out;
            count += out ? 1 : 0;
        }
        cmsDeleteTransform(t);
    }
    if (pcs) cmsCloseProfile(pcs);
    cmsCloseProfile(in);
    return count;
}

// The reference without the marked colours.
accuracy::Reference Without(const accuracy::Reference &r, const std::vector<bool> &marked) {
    // Copying first keeps the chain and the other fields; only the three per-colour arrays are
    // then rebuilt. They must stay parallel, so a kept colour is appended to all three in the
    // original order.
    accuracy::Reference k = r;
    const uint32_t i = r.chain.inputs, o = r.chain.outputs;
    k.colours.clear();
    k.exact.clear();
    k.exactLab.clear();
    for (uint32_t n = 0; n < r.count; ++n) {
        if (marked[n]) continue;
        // Colour n occupies the samples n * i up to, but not including, (n + 1) * i: with three
        // inputs, colour 2 is samples 6 to 8.
        k.colours.insert(k.colours.end(), r.colours.begin() + std::ptrdiff_t(n * i),
                         r.colours.begin() + std::ptrdiff_t((n + 1) * i));
        k.exact.insert(k.exact.end(), r.exact.begin() + std::ptrdiff_t(n * o),
                       r.exact.begin() + std::ptrdiff_t((n + 1) * o));
        k.exactLab.push_back(r.exactLab[n]);
    }
    // exactLab holds one entry per colour, so its size is the new count whatever the channel
    // numbers are.
    k.count = uint32_t(k.exactLab.size());
    return k;
}

// The channels of a data space measured here: device spaces of 1, 3 or 4 channels, whose
// doubles run 0..1 (percentages for inks). Connection-like spaces (Lab, XYZ, Luv), in natural
// units, are not.
uint32_t ChannelsOf(cmsColorSpaceSignature space) {
    // These spaces are refused by name because the channel count alone would let them through: Lab
    // has three channels, just like RGB. A space without a Little CMS pixel type is refused too,
    // since no buffer format could be described for it. The caller takes 0 as not measured.
    if (space == cmsSigLabData || space == cmsSigXYZData || space == cmsSigLuvData ||
        space == cmsSigLuvKData || _cmsLCMScolorSpace(space) == 0)
        return 0;
    const cmsUInt32Number n = cmsChannelsOf(space);
    return n == 1 || n == 3 || n == 4 ? n : 0;
}

// Whether libqv2 builds a chain (8-bit, automatic mode), or the code it refuses it with.
std::string LibraryBuilds(const char *source, const char *destination) {
    // Clears the code left by earlier calls, so that the one read below belongs to this attempt.
    QV2ResetErrorCode();
    ProfileHandle chain[2] = {QV2OpenICCProfile(QV2_SOURCE_FILE, source, 0),
                              QV2OpenICCProfile(QV2_SOURCE_FILE, destination, 0)};
    const uint32_t intents[1] = {QV2_INTENT_RELATIVE};
    // Creation is tried only when both profiles opened; otherwise the code reported is the one
    // left by opening them.
    TransformHandle t = chain[0] && chain[1]
                            ? QV2CreateTransform(chain, 2, intents, 1, nullptr, 0, QV2_BUILD_AUTO8)
                            : nullptr;
    // Read before the profiles are closed, so that closing cannot replace the code of the failure.
    const uint32_t code = QV2GetLastError();
    for (ProfileHandle p : chain)
        if (p) QV2CloseProfile(p);
    if (t == nullptr) return "refuses it, " + CodeText(code);
    // Only the fact that the transform could be built matters here, so it is deleted unused. The
    // returned words complete the sentence begun in the caller's note.
    QV2DeleteTransform(t);
    return "builds it";
}

// A profile's chains; false with the reason when it is skipped whole.
bool MeasureProfile(const std::string &path, const std::string &srgb, const Options &o,
                    std::vector<Row> &rows, std::vector<std::string> &notes, std::string &why) {
    // Opened only to read the device class and data space from the header; the measurements below
    // work from the path.
    cmsHPROFILE peer = cmsOpenProfileFromFile(path.c_str(), "r");
    if (peer == nullptr) {
        why = "Little CMS cannot open it";
        return false;
    }
    const cmsProfileClassSignature cls = cmsGetDeviceClass(peer);
    const cmsColorSpaceSignature space = cmsGetColorSpace(peer);
    cmsCloseProfile(peer);
    // Device links, abstract profiles and named colour profiles cannot serve as the source or
    // destination of a two-profile chain with sRGB.
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) {
        why = "class '" + Signature(cls) + "' (not an end of a chain)";
        return false;
    }
    const uint32_t channels = ChannelsOf(space);
    const uint32_t type = uint32_t(_cmsLCMScolorSpace(space));
    if (channels == 0) {
        why = "data space '" + Signature(space) + "' not measured";
        return false;
    }
    QV2ResetErrorCode();
    // A trial opening: if the library cannot open the profile at all, one reason covers the whole
    // profile instead of a note for each chain. The handle is closed at once.
    ProfileHandle own = QV2OpenICCProfile(QV2_SOURCE_FILE, path.c_str(), 0);
    if (own == nullptr) {
        why = "libqv2 refuses it, " + CodeText(QV2GetLastError());
        return false;
    }
    QV2CloseProfile(own);
    // Set once a row has been stored. A profile with some failed chains still counts as measured,
    // and the failures remain in the notes.
    bool any = false;
    for (int direction = 0; direction < 2; ++direction) {
        const bool from = direction == 0;
        const std::string name = from ? "sRGB -> profile" : "profile -> sRGB";
        for (int depth = 0; depth < 2; ++depth) {
            // The source and destination are plain pointers into srgb and path, which must outlive
            // the chain. The sRGB side has three channels with type 0, and the profile's side
            // carries its own count and type.
            const accuracy::Chain chain{name.c_str(),
                                        from ? srgb.c_str() : path.c_str(),
                                        from ? path.c_str() : srgb.c_str(),
                                        depth == 1,
                                        from ? 3 : channels,
                                        from ? channels : 3,
                                        from ? 0 : type,
                                        from ? type : 0};
            const char *bits = depth == 1 ? "16-bit" : "8-bit";
            accuracy::Reference r;
            // The break leaves the depth loop only, so the other direction is still tried.
            if (!accuracy::MakeReference(chain, "", o.random, r, o.lattice)) {
                // The reference does not depend on the depth: one note for both.
                notes.push_back(name + ": Little CMS cannot build it; libqv2 " +
                                LibraryBuilds(chain.source, chain.destination));
                break;
            }
            Row row;
            row.profile = path;
            row.direction = name;
            row.sixteen = depth == 1;
            // Relies on each 16-bit build mode being numbered directly after its 8-bit one; depth
            // 1 adds that step.
            const int32_t mode = o.mode8 + depth;
            QV2ResetErrorCode();
            row.haveClassic = accuracy::MeasureLibrary(r, mode, row.classic);
            // The code has to be saved here, because the reset before the precise build clears it.
            const uint32_t classicCode = QV2GetLastError();
            QV2ResetErrorCode();
            row.havePrecise =
                accuracy::MeasureLibrary(r, mode | int32_t(QV2_BUILD_PRECISE), row.precise);
            const uint32_t preciseCode = QV2GetLastError();
            if (!row.haveClassic)
                notes.push_back(name + " " + bits + ": libqv2 refuses classic, " +
                                CodeText(classicCode));
            if (!row.havePrecise)
                notes.push_back(name + " " + bits + ": libqv2 refuses precise, " +
                                CodeText(preciseCode));
            // With both builds refused there is nothing to compare, and the two notes above
            // already say why.
            if (!row.haveClassic && !row.havePrecise) continue;
            if (!accuracy::MeasureLittleCms(r, row.peer) || !accuracy::Floor(r, row.floor)) {
                notes.push_back(name + " " + bits + ": Little CMS's own path failed");
                continue;
            }
            std::vector<bool> marked;
            // Only the source profile can push colours out of range here, so the sRGB-to-profile
            // direction is left out. The assignment keeps the count in the row even when all
            // colours are beyond; the second test then avoids measuring an empty reference.
            if (!from && (row.beyondPcs = MarkBeyondPcs(r, path, marked)) != 0 &&
                row.beyondPcs < r.count) {
                const accuracy::Reference inside = Without(r, marked);
                if (row.haveClassic) accuracy::MeasureLibrary(inside, mode, row.classicInside);
                if (row.havePrecise)
                    accuracy::MeasureLibrary(inside, mode | int32_t(QV2_BUILD_PRECISE),
                                             row.preciseInside);
            }
            // The row is stored only after its figures are complete, so the printing functions do
            // not meet a half-filled one.
            rows.push_back(row);
            any = true;
        }
    }
    if (!any) why = "no chain both libraries build";
    return any;
}

// Works on its own copy, so sorting does not disturb the caller's list. An even count averages the
// middle two, so 1, 2, 4, 10 gives 3; an empty list gives 0, which the summary prints for a column
// without chains.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Writes no line end, so several sets of figures can follow each other on one line; PrintRow
// closes it.
void PrintFigures(const char *what, const accuracy::Figures &f) {
    std::printf("  %s %6.3f / %6.2f", what, f.mean, f.max);
}

void PrintRow(const Row &r) {
    std::printf("%-58s %-16s %s\n", r.profile.c_str(), r.direction.c_str(),
                r.sixteen ? "16-bit" : "8-bit");
    if (r.haveClassic) PrintFigures("classic", r.classic);
    if (r.havePrecise) PrintFigures("precise", r.precise);
    PrintFigures("Little CMS", r.peer);
    PrintFigures("floor", r.floor);
    // The remark shows that rounding the exact result to the output depth already crosses the
    // limits, so the build is not the sole cause of the error.
    std::printf("%s\n", Beyond(r.floor) ? "  (the floor too)" : "");
    if (r.beyondPcs != 0) {
        std::printf("  %u colours leave the 16-bit connection space; over the others:",
                    r.beyondPcs);
        if (r.haveClassic) PrintFigures("classic", r.classicInside);
        if (r.havePrecise) PrintFigures("precise", r.preciseInside);
        std::printf("\n");
    }
}

// Count, median of the means and of the maxima, and the chains beyond mean 1 / max 30, per
// depth, for each of the four columns.
void PrintSummary(const std::vector<Row> &rows) {
    std::printf("\n%-8s %-11s %6s %12s %11s %7s %13s\n", "depth", "", "chains", "median mean",
                "median max", "beyond", "floor within");
    for (int depth = 0; depth < 2; ++depth) {
        for (int column = 0; column < 4; ++column) {
            static const char *const names[] = {"classic", "precise", "Little CMS", "floor"};
            std::vector<double> means, maxima;
            uint32_t beyond = 0, floorWithin = 0;
            for (const Row &r : rows) {
                if (r.sixteen != (depth == 1)) continue;
                // Chains a build refused are left out of its column, so the classic and precise
                // columns can cover fewer chains than the other two.
                if ((column == 0 && !r.haveClassic) || (column == 1 && !r.havePrecise)) continue;
                const accuracy::Figures &f = column == 0   ? r.classic
                                             : column == 1 ? r.precise
                                             : column == 2 ? r.peer
                                                           : r.floor;
                means.push_back(f.mean);
                maxima.push_back(f.max);
                beyond += Beyond(f) ? 1 : 0;
                // Counts the chains whose error rounding alone does not explain. It is 0 in the
                // floor column, where both tests look at the same figures.
                floorWithin += Beyond(f) && !Beyond(r.floor) ? 1 : 0;
            }
            std::printf("%-8s %-11s %6zu %12.3f %11.2f %7u %13u\n", depth == 1 ? "16-bit" : "8-bit",
                        names[column], means.size(), Median(means), Median(maxima), beyond,
                        floorWithin);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int a = 1; a < argc; ++a) {
        // An option that needs a value but comes last matches none of the value branches, so it
        // reaches the usage message and exit code 2.
        const bool value = a + 1 < argc;
        if (std::strcmp(argv[a], "--random") == 0 && value) {
            // Moving the index inside the expression consumes the value, so the loop does not take
            // it for a folder. Text that is not a number becomes 0.
            o.random = uint32_t(std::strtoul(argv[++a], nullptr, 10));
        } else if (std::strcmp(argv[a], "--lattice") == 0 && value) {
            o.lattice = uint32_t(std::strtoul(argv[++a], nullptr, 10));
        } else if (std::strcmp(argv[a], "--only") == 0 && value) {
            o.only = argv[++a];
        } else if (std::strcmp(argv[a], "--modes") == 0 && value) {
            const std::string m = argv[++a];
            // Words other than lut and matrix select the automatic mode. Only the 8-bit mode is
            // stored, and the 16-bit one is derived from it.
            o.mode8 = m == "lut"      ? QV2_BUILD_LUT8
                      : m == "matrix" ? QV2_BUILD_MATRIX8
                                      : QV2_BUILD_AUTO8;
        } else if (std::strcmp(argv[a], "--all") == 0) {
            o.all = true;
        } else if (argv[a][0] == '-') {
            std::fprintf(stderr,
                         "usage: profile_survey [--random N] [--lattice P] "
                         "[--modes auto|lut|matrix] [--all] [--only TEXT] [FOLDER...]\n");
            return 2;
        } else {
            o.folders.push_back(argv[a]);
        }
    }
    if (o.folders.empty()) o.folders.assign(std::begin(kDefaultFolders), std::end(kDefaultFolders));
    const std::string srgb = std::string(QV2_TEST_DATA) + "/sRGB.icm";
    uint32_t found = 0;
    std::vector<std::string> profiles = FindProfiles(o.folders, found);
    std::printf(
        "CIEDE2000 mean / max against Little CMS unoptimised in doubles (relative colorimetric), "
        "%u-point lattice + %u random colours per chain; sRGB is %s; build modes %d (8-bit), "
        "%d (16-bit)\n",
        o.lattice, o.random, srgb.c_str(), o.mode8, o.mode8 + 1);
    std::printf("%u profile files, %zu distinct\n", found, profiles.size());
    std::vector<Row> rows;
    std::vector<Skip> skipped;
    std::vector<std::pair<std::string, std::string>> notes;
    uint32_t measured = 0;
    for (const std::string &p : profiles) {
        // The filter ignores case and looks at the whole path, so a folder name matches as well.
        // Duplicates are already gone, so it sees only the path of the copy that was kept.
        if (o.only != nullptr && Lower(p).find(Lower(o.only)) == std::string::npos) continue;
        std::vector<std::string> own;
        std::string why;
        // An index, not a pointer, because the vector may move its rows as it grows. The rows from
        // here on belong to this profile.
        const std::size_t first = rows.size();
        if (MeasureProfile(p, srgb, o, rows, own, why)) {
            ++measured;
        } else {
            skipped.push_back({p, why});
        }
        // Notes are kept for skipped profiles too, where they explain why no chain could be
        // measured.
        for (const std::string &n : own) notes.emplace_back(p, n);
        if (o.all)
            for (std::size_t r = first; r < rows.size(); ++r) PrintRow(rows[r]);
    }
    std::printf("%u profiles measured, %zu skipped, %zu chains\n", measured, skipped.size(),
                rows.size());
    PrintSummary(rows);
    for (int column = 0; column < 2; ++column) {
        std::printf("\nChains beyond mean 1 / max 30, %s:\n", column == 0 ? "classic" : "precise");
        // The two lists are independent: a chain whose classic and precise builds are both beyond
        // the limits appears in each.
        for (const Row &r : rows) {
            const bool have = column == 0 ? r.haveClassic : r.havePrecise;
            if (have && Beyond(column == 0 ? r.classic : r.precise)) PrintRow(r);
        }
    }
    std::printf("\nSkipped profiles:\n");
    for (const Skip &s : skipped) std::printf("%-58s %s\n", s.profile.c_str(), s.why.c_str());
    std::printf("\nChains not measured:\n");
    for (const auto &n : notes) std::printf("%-58s %s\n", n.first.c_str(), n.second.c_str());
    // Large errors and skipped profiles do not change the exit code, because the result of the
    // survey is its printed report.
    return 0;
}
