/*
 * Decides from a profile's bytes whether it can fill a role in a colour chain, words the reason
 * when it cannot, and picks the source profile for an image. A refusal is built in layers:
 * structural damage first, then class and colour space, then the library's verdict, with the tag
 * check supplying the detail the verdict lacks. Throughout, an empty string means "no objection",
 * so callers test for emptiness and the first non-empty text wins. OpenSourceProfile judges an
 * embedded profile this way before opening it, and ExplainChainFailure runs the same check over a
 * whole chain once a transform has failed.
 */
#include "profile_check.h"

#include "embedded_profile.h"
#include "profile_report.h"

namespace qv2tool {
namespace {

constexpr uint32_t kTagA2B0 = IccSig("A2B0"), kTagB2A0 = IccSig("B2A0");
// The order matters: ReadableType takes the first three as colorants holding 'XYZ ' data and lets
// the rest fall through to the curve types.
constexpr uint32_t kMatrixTags[6] = {IccSig("rXYZ"), IccSig("gXYZ"), IccSig("bXYZ"),
                                     IccSig("rTRC"), IccSig("gTRC"), IccSig("bTRC")};

// The element types this library reads for the tags a chain needs.
// Version 4 profiles may also carry 'mAB '/'mBA ' tables and 'para' curves, which the library
// reads in them (and only in them).
bool ReadableType(uint32_t tag, uint32_t type, bool version4) {
    if (tag == kTagA2B0 || tag == kTagB2A0)
        return type == IccSig("mft1") || type == IccSig("mft2") ||
               (version4 && type == IccSig(tag == kTagA2B0 ? "mAB " : "mBA "));
    if (tag == kMatrixTags[0] || tag == kMatrixTags[1] || tag == kMatrixTags[2])
        return type == IccSig("XYZ ");
    // Whatever is neither a table nor a colorant is judged as a curve, so callers must pass only
    // tags from the constants above.
    return type == IccSig("curv") || (version4 && type == IccSig("para"));
}

std::string Quoted(uint32_t signature) { return "'" + SignatureText(signature) + "'"; }

// "an RGB", "a CMYK", "an input device", ...
std::string Article(const std::string &word) {
    // The set follows the sound of the words used here, not spelling alone: capital R and X are in
    // it for "an RGB" and "an XYZ", while C gives "a CMYK". An empty word gets "a ".
    const bool vowel =
        !word.empty() && std::string("aeiouAEIORX").find(word[0]) != std::string::npos;
    return (vowel ? "an " : "a ") + word;
}

// Damage the tool can see without the library: "" when the structure holds.
std::string StructuralProblem(const InspectedProfile &view) {
    // Each test relies on the ones before it: the signature and declared size mean something only
    // once a full header is there, and single tags only once their table fits.
    const size_t size = view.bytes().size();
    if (size == 0) return "empty";
    if (!view.hasHeader()) return "too short to be a profile (" + std::to_string(size) + " bytes)";
    if (!view.hasSignature()) return "not an ICC profile (no 'acsp' signature)";
    // Only a header that claims more than is present counts as damage. With 500 bytes declared,
    // 400 present is refused, while 510 present passes with its extra bytes ignored.
    if (view.declaredSize() > size)
        return "damaged: cut short (its header says " + std::to_string(view.declaredSize()) +
               " bytes, there are " + std::to_string(size) + ")";
    if (!view.tagTableFits()) return "damaged: its tag table runs past the end";
    for (const QV2ProfileTag &tag : view.tags())
        if (!tag.within) return "damaged: its " + Quoted(tag.signature) + " tag runs past the end";
    return {};
}

// Which of the tags `role` needs are missing or of types the library does not read.
std::string TagProblem(const InspectedProfile &view, ProfileRole role) {
    // A source or link needs A2B0, a destination B2A0, and a middle profile both, since data
    // enters and leaves it. The matrix set can stand in for either direction, except in a link.
    const bool wantA2B = role != ProfileRole::Destination;
    const bool wantB2A = role == ProfileRole::Destination || role == ProfileRole::Middle;
    const bool matrixAllowed = role != ProfileRole::Link;
    std::vector<uint32_t> unreadable;
    // For a link both flags start false and the loop below stops at once, so its table alone
    // decides.
    bool matrixComplete = matrixAllowed, matrixReadable = matrixAllowed;
    for (uint32_t tag : kMatrixTags) {
        if (!matrixAllowed) break;
        if (!view.has(tag)) {
            matrixComplete = matrixReadable = false;
        } else if (!ReadableType(tag, view.elementType(tag), view.versionMajor() >= 4)) {
            matrixReadable = false;
            unreadable.push_back(tag);
        }
    }
    // Besides answering, this records a tag that is present but unreadable; a missing tag is not
    // recorded. Inserting at the front puts tables ahead of matrix tags in the message.
    auto tableOk = [&](uint32_t tag) {
        if (!view.has(tag)) return false;
        if (ReadableType(tag, view.elementType(tag), view.versionMajor() >= 4)) return true;
        unreadable.insert(unreadable.begin(), tag);
        return false;
    };
    // The short circuit keeps a table the role does not need out of the `unreadable` list, so a
    // bad B2A0 is never held against a source profile.
    const bool a2b = !wantA2B || tableOk(kTagA2B0);
    const bool b2a = !wantB2A || tableOk(kTagB2A0);
    // One complete route is enough: a readable matrix set outweighs an unreadable table, and the
    // reverse.
    if ((a2b && b2a) || matrixReadable) return {};
    // An unreadable tag is reported ahead of a missing one, because it shows that the profile has
    // the data in a form the library does not take.
    if (!unreadable.empty()) {
        // Name each distinct type once: "its 'rTRC', 'gTRC', 'bTRC' are 'para' curves".
        std::string text = "its ";
        // One bad table gives "its 'A2B0' ('mAB ') is of a type this library does not read"; with
        // several, each tag is followed by its own type.
        for (size_t i = 0; i < unreadable.size(); ++i)
            text += (i ? ", " : "") + Quoted(unreadable[i]) + " (" +
                    Quoted(view.elementType(unreadable[i])) + ")";
        return text + (unreadable.size() == 1 ? " is of a type" : " are of types") +
               " this library does not read";
    }
    std::string needs = wantA2B && wantB2A ? "'A2B0' and 'B2A0' tables"
                        : wantA2B          ? "an 'A2B0' table"
                                           : "a 'B2A0' table";
    if (matrixAllowed && !matrixComplete)
        return "it has neither " + needs + " nor the colorant and tone-curve tags";
    // Reached for links only. Cutting after the first space drops the article, so "an 'A2B0'
    // table" becomes "it has no 'A2B0' table".
    return "it has no " + needs.substr(needs.find(' ') + 1);
}

std::string VersionPrefix(const InspectedProfile &view) {
    // Empty below version 4. ExplainProfileFailure also uses that emptiness to tell the two kinds
    // of profile apart.
    return view.versionMajor() >= 4 ? "version " + view.versionText() + " profile: " : "";
}

std::string VerdictText(uint16_t verdict) {
    switch (verdict) {
        case CMP_CHECK_BAD_CLASS:
            return "its device class is not one the library uses";
        case CMP_CHECK_BAD_SPACE:
            return "its colour space is not one the library uses";
        case CMP_CHECK_BAD_PCS:
            return "its connection space is neither XYZ nor Lab";
        case CMP_CHECK_BAD_TAG_TYPE:
            return "the tags its class needs are of types the library does not read";
        case CMP_CHECK_TAGS_MISSING:
            return "the tags its class needs are missing";
        default:
            return "the library refuses it (verdict " + std::to_string(verdict) + ")";
    }
}

std::string SpaceProblem(const InspectedProfile &view, ProfileRole role, uint32_t space) {
    const uint32_t deviceClass = view.deviceClass();
    if (role == ProfileRole::Link) {
        if (deviceClass != kClassLink)
            return "not a device link but " + Article(DeviceClassWords(deviceClass)) +
                   " profile (use --from and --to)";
        // A link is matched by channel count, not by signature: a 'CMY ' link fits an RGB image
        // because both have 3 channels. A `space` of 0 skips the test.
        if (space && SpaceChannels(view.colourSpace()) != SpaceChannels(space))
            return "a link from " + ColourSpaceWords(view.colourSpace()) + ", for " +
                   Article(ColourSpaceWords(space)) + " image";
        return {};
    }
    if (deviceClass == kClassLink) return "a device link (apply it with --link)";
    if (deviceClass == IccSig("nmcl")) return "a named-colour profile, which no chain can use";
    // An abstract profile has no device side, so it can stand only between two others.
    if (deviceClass == IccSig("abst") && role != ProfileRole::Middle)
        return "an abstract profile (it belongs in the middle of a chain, --via)";
    // Stricter than for links: the signatures must be equal, so a Lab profile is refused for an
    // RGB image although both have 3 channels.
    if (space && view.colourSpace() != space)
        return Article(ColourSpaceWords(view.colourSpace())) + " profile, for " +
               Article(ColourSpaceWords(space)) + " image";
    return {};
}

}  // namespace

std::string ProfileProblem(std::span<const uint8_t> bytes, ProfileRole role, uint32_t space) {
    const InspectedProfile view(bytes);
    if (std::string problem = StructuralProblem(view); !problem.empty()) return problem;
    if (std::string problem = SpaceProblem(view, role, space); !problem.empty()) return problem;
    // Grey profiles are settled here and never reach the library's check below. The role comes
    // first, then the connection space, then the one curve they depend on.
    if (view.colourSpace() == kSignatureGrey) {
        // The library takes grey profiles at the ends of a chain through their 'kTRC'.
        if (role == ProfileRole::Middle || role == ProfileRole::Link)
            return "a grey profile, which cannot be in the middle of a chain";
        if (view.deviceClass() == kClassLink) return "a device link, not a grey device profile";
        if (view.pcs() != kSignatureXyz && view.pcs() != kSignatureLab)
            return VersionPrefix(view) + "its connection space '" + SignatureText(view.pcs()) +
                   "' is neither XYZ nor Lab";
        if (!view.has(IccSig("kTRC")))
            return VersionPrefix(view) +
                   "it has no 'kTRC' grey tone curve (grey tables are not read)";
        const uint32_t type = view.elementType(IccSig("kTRC"));
        if (type != IccSig("curv") && type != IccSig("para"))
            return VersionPrefix(view) + "its 'kTRC' is not a 'curv' or 'para' curve (type '" +
                   SignatureText(type) + "')";
        return {};
    }

    // The library has the last word; the tags explain its refusals.
    ProfileSource source{};
    // The source refers to the caller's bytes in place, so they must stay alive through the check.
    source.sourceType = QV2_PROFILE_FROM_MEMORY;
    source.sourceValue = uint32_t(bytes.size());
    source.sourcePointer = bytes.data();
    ProfileCheckResult result{};
    const uint16_t status = CMPCheckProfileValid(nullptr, &source, &result);
    if (status) return ExplainProfileFailure(bytes, status);
    // The verdict carries two values: a high byte that marks a file error and a low byte holding
    // the library's error code, which is split off to be explained.
    if ((result.verdict & 0xFF00) == CMP_CHECK_FILE_ERROR)
        return ExplainProfileFailure(bytes, result.verdict & 0xFFu);
    const std::string tags = TagProblem(view, role);
    if (result.verdict != CMP_CHECK_OK) {
        // The tag text is used only for the two verdicts about tags; with a bad class or space it
        // would blame the wrong thing. When it is empty, the general wording serves.
        if (result.verdict == CMP_CHECK_BAD_TAG_TYPE || result.verdict == CMP_CHECK_TAGS_MISSING)
            if (!tags.empty()) return VersionPrefix(view) + tags;
        return VersionPrefix(view) + VerdictText(result.verdict);
    }

    // Usable in general; the role may still need a direction the profile lacks.
    ProfileHandle handle =
        QV2OpenICCProfile(QV2_SOURCE_MEMORY, bytes.data(), uint32_t(bytes.size()));
    if (!handle) return ExplainProfileFailure(bytes, QV2GetLastError());
    ProfileSupportInfo support{};
    // The support information is asked for only after the tags have loaded, and the handle is
    // closed before either result is acted on, so no return below leaks it.
    const bool known =
        QV2LoadProfileTags(handle, QV2_TAGS_ALL) && QV2GetProfileSupportInfo(handle, &support);
    QV2CloseProfile(handle);
    // When the library cannot say which directions it supports, the profile is let through rather
    // than refused without a reason.
    if (!known) return {};
    const bool matrix = support.matrix == QV2_SUPPORT_OK && role != ProfileRole::Link;
    const bool a2b = support.a2b0 == QV2_SUPPORT_OK, b2a = support.b2a0 == QV2_SUPPORT_OK;
    // A usable matrix set serves both directions, so the role matters only for profiles without
    // one; a middle profile then needs both tables.
    bool usable = matrix;
    switch (role) {
        case ProfileRole::Source:
        case ProfileRole::Link:
            usable = usable || a2b;
            break;
        case ProfileRole::Destination:
            usable = usable || b2a;
            break;
        case ProfileRole::Middle:
            usable = usable || (a2b && b2a);
            break;
    }
    if (usable) return {};
    // The tag check can find nothing even though the library reports no support, hence the general
    // wording.
    return VersionPrefix(view) + (tags.empty() ? "it lacks the tables for this direction" : tags);
}

std::string ExplainProfileFailure(std::span<const uint8_t> bytes, uint32_t code) {
    const InspectedProfile view(bytes);
    if (std::string problem = StructuralProblem(view); !problem.empty()) return problem;
    std::string text = VersionPrefix(view);
    // The role is not known here, so both ends of a chain are tried, source first, and the first
    // complaint is given with the library's code after it.
    for (ProfileRole role : {ProfileRole::Source, ProfileRole::Destination}) {
        const std::string tags = TagProblem(view, role);
        if (!tags.empty()) return text + tags + " (" + CodeInWords(code) + ")";
    }
    if (!text.empty()) return text + "the library cannot read it: " + CodeInWords(code);
    return CodeInWords(code);
}

std::string ProfileAdvice(std::span<const uint8_t> bytes) {
    const InspectedProfile view(bytes);
    // Damage is ruled out first, since the version read from a broken profile would give
    // misleading advice.
    if (!StructuralProblem(view).empty()) return "get an intact copy of the profile";
    if (view.versionMajor() >= 4)
        return "this library reads version 2 and version 4 profiles, but not every version 4 "
               "element: use the version 2 edition of this profile (most makers publish one)";
    return {};
}

uint32_t SpaceChannels(uint32_t space) {
    switch (space) {
        case kSignatureGrey:
            return 1;
        case kSignatureCmyk:
        case IccSig("4CLR"):
            return 4;
        case kSignatureRgb:
        case kSignatureLab:
        case kSignatureXyz:
        case IccSig("CMY "):
        case IccSig("3CLR"):
            return 3;
        default:
            // Zero marks an unknown space. It equals no real channel count, so comparisons with an
            // image's channels fail as they should.
            return 0;
    }
}

uint32_t ImageColourSpace(const ImageInfo &info) {
    return info.colourChannels == 1   ? kSignatureGrey
           : info.colourChannels == 4 ? kSignatureCmyk
                                      : kSignatureRgb;
}

void OpenFallbackSource(const ImageInfo &info, const std::string &input, OpenedProfile &source) {
    if (source.handle) QV2CloseProfile(source.handle);
    // Cleared before the throw below, so the caller is not left with a handle that is already
    // closed.
    source.handle = nullptr;
    if (info.colourChannels == 4)
        throw ToolError{input + ": a CMYK image without a usable embedded profile needs --from"};
    OpenProfile(ProfileName{info.colourChannels == 1 ? kBuiltinGreyName : "builtin:srgb"}, source);
}

bool OpenSourceProfile(const ImageInfo &info, const std::string &input, const ProfileName &from,
                       bool useEmbedded, OpenedProfile &source) {
    const uint32_t space = ImageColourSpace(info);
    // A named profile wins outright: the embedded one is neither examined nor warned about,
    // whatever `useEmbedded` says.
    if (!from.text.empty()) {
        OpenProfile(from, source);
        const uint32_t given = ProfileColourSpace(source.bytes);
        // Only channel counts are compared, so a Lab profile passes for a 3-channel image. A
        // source opened without bytes has no header to read and skips the test.
        if (!source.bytes.empty() && SpaceChannels(given) != info.colourChannels)
            throw ToolError{from.text + ": " + Article(ColourSpaceWords(given)) + " profile, but " +
                            input + " is " + Article(ColourSpaceWords(space)) + " image"};
        return false;
    }
    const char *fallback = info.colourChannels == 1   ? kBuiltinGreyName
                           : info.colourChannels == 3 ? "builtin:srgb"
                                                      : nullptr;
    std::string problem;
    if (!useEmbedded) {
        // Ignored on request: nothing to say.
    } else if (!info.iccProblem.empty()) {
        // A fault noted while reading the image goes before the profile bytes, which are then not
        // looked at.
        problem = info.iccProblem;
    } else if (!info.icc.empty()) {
        problem = ProfileProblem(info.icc, ProfileRole::Source, space);
        if (problem.empty()) {
            const std::string name = input + " (embedded profile)";
            if (space == kSignatureGrey)
                OpenProfileBytes(info.icc, name, source);
            else
                OpenProfileBytes(info.icc, name, source);
            return true;
        }
    }
    // Set only when an embedded profile was there and failed. An image without one, or with it
    // ignored on request, falls back without a warning.
    if (!problem.empty()) {
        if (!fallback)
            throw ToolError{input + ": its embedded profile cannot be used (" + problem +
                            "); a CMYK image needs one: give it with --from"};
        Warn(input + ": its embedded profile is not used (" + problem + "); using " + fallback +
             " instead");
    }
    // A CMYK image with no embedded profile, or with it ignored, gets this far and is refused
    // inside this call.
    OpenFallbackSource(info, input, source);
    return false;
}

std::string ExplainChainFailure(const std::vector<OpenedProfile *> &chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
        const OpenedProfile &profile = *chain[i];
        // Without bytes there is nothing to inspect, and ProfileProblem would wrongly call the
        // profile "empty".
        if (profile.bytes.empty()) continue;
        // The role follows from the position: in a chain of three, 0 is the source, 1 the middle
        // and 2 the destination, while a lone profile must be a link.
        const ProfileRole role = chain.size() == 1       ? ProfileRole::Link
                                 : i == 0                ? ProfileRole::Source
                                 : i + 1 == chain.size() ? ProfileRole::Destination
                                                         : ProfileRole::Middle;
        if (profile.grey && (role == ProfileRole::Middle || role == ProfileRole::Link))
            return profile.name + ": a grey profile, which cannot be in the middle of a chain";
        // Space 0 leaves out the match with the image, so only faults of the profile in its role
        // are reported. The first one found ends the search.
        const std::string problem = ProfileProblem(profile.bytes, role, 0);
        if (problem.empty()) continue;
        const std::string advice = ProfileAdvice(profile.bytes);
        return profile.name + ": " + problem + (advice.empty() ? "" : "; " + advice);
    }
    return {};
}

}  // namespace qv2tool
