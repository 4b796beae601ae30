// qv2.Profile: an ICC profile opened from a file, from bytes or from the built-in set, with what
// its header and tags say about it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bindings.h"

namespace qv2py {

// Turns a Python source object into an open library profile and answers questions about it.
// OpenFromObject picks the route, OpenProfileBytes or OpenBuiltin creates a ProfileCore with the
// GIL released, and Inspect fills in its header, support statuses and verdict once, so most
// properties just read stored fields. Python's Profile holds the core by shared pointer: close()
// drops that pointer, and this destructor closes the handle when the last holder lets go. Its body
// runs before the members are destroyed, so the bytes the handle was opened from still exist at
// that moment.
ProfileCore::~ProfileCore() {
    if (handle != nullptr) QV2CloseProfile(handle);
}

// Gate in front of a profile's contents: close() leaves an empty core, which becomes ClosedError
// here rather than a null dereference. The reference is to the member itself, so a caller that
// must keep the profile beyond a close() copies the pointer, as ProfileFromObject does.
const std::shared_ptr<ProfileCore> &Profile::Open() const {
    if (!core) RaiseClosed("the profile");
    return core;
}

namespace {

// Joins the names in number order with ", " for the error message in BuiltinId, so the list
// follows the library's constants without a second table to maintain.
std::string BuiltinNames() {
    std::string names;
    for (uint32_t id = QV2_STANDARD_FIRST; id <= QV2_STANDARD_LAST; ++id)
        names += (names.empty() ? "" : ", ") + std::string(QV2GetStandardProfileName(id));
    return names;
}

// A built-in profile by the library's short name ("srgb", "builtin:srgb", case ignored) or
// number (an int or its text, "0x40008").
uint32_t BuiltinId(py::handle which) {
    // Text for the messages below; the tests themselves use QV2_STANDARD_FIRST and
    // QV2_STANDARD_LAST, so this has to be edited by hand if those constants change.
    const std::string range = "0x40001 to 0x40019";
    if (IsInteger(which)) {
        // An int too large for 64 bits sets overflow instead of raising OverflowError, so a huge
        // number ends in the same "no built-in profile" message as a small wrong one. The
        // comparison is made in 64 bits before the value is narrowed to uint32_t.
        int overflow = 0;
        const long long id = PyLong_AsLongLongAndOverflow(which.ptr(), &overflow);
        if (!overflow && id >= QV2_STANDARD_FIRST && id <= QV2_STANDARD_LAST) return uint32_t(id);
        RaiseInvalid("no built-in profile has the number " + py::repr(which).cast<std::string>() +
                     " (they are " + range + ")");
    }
    // A bool arrives here too, since IsInteger refuses it, and gets the TypeError.
    if (!PyUnicode_Check(which.ptr()))
        throw py::type_error("a built-in profile is named by a str or an int");
    std::string name = which.cast<std::string>();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // plain char gives for the bytes of non-ASCII UTF-8 text.
    for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The prefix is removed after lowering the case, so "BUILTIN:sRGB" becomes "srgb".
    if (name.rfind("builtin:", 0) == 0) name.erase(0, 8);
    // Names are tried before numbers; a zero result counts as "no such name" and falls through to
    // the numeric reading.
    if (const uint32_t id = QV2FindStandardProfile(name.c_str())) return id;
    char *end = nullptr;
    // Base 0 lets the text choose its notation: "0x40008" and "262152" give the same number. The
    // end pointer must reach the terminator, so "0x40008x" is refused, and a number too large for
    // strtoul comes back as its maximum, which the range test rejects.
    const unsigned long id = std::strtoul(name.c_str(), &end, 0);
    if (!name.empty() && *end == 0 && id >= QV2_STANDARD_FIRST && id <= QV2_STANDARD_LAST)
        return uint32_t(id);
    RaiseInvalid("unknown built-in profile '" + which.cast<std::string>() +
                 "' (one of: " + BuiltinNames() + ", or a number " + range + ")");
}

// Support statuses and the validity verdict. A profile whose tags cannot be loaded
// is still open, but offers no direction.
void Inspect(ProfileCore &core) {
    // Runs with the GIL released, from both open functions, and so touches no Python objects. The
    // handle and the bytes must be set before the call.
    QV2GetProfileHeader(core.handle, &core.header);
    // The support query is reached only when the tags load. If either call fails, supportKnown is
    // false and Directions and the support property return empty results instead of reading the
    // statuses.
    core.supportKnown = QV2LoadProfileTags(core.handle, QV2_TAGS_ALL) &&
                        QV2GetProfileSupportInfo(core.handle, &core.support);
    // The validity check reads the ICC bytes rather than the handle, which is why OpenBuiltin has
    // to serialise its profile before calling Inspect.
    const ProfileSource source{QV2_PROFILE_FROM_MEMORY, uint32_t(core.bytes.size()),
                               core.bytes.data()};
    ProfileCheckResult result{};
    // A non-zero return means the check itself did not run to a result, so the core's initial
    // verdict is left in place.
    if (CMPCheckProfileValid(nullptr, &source, &result) == 0) core.verdict = result.verdict;
}

// Opens a profile from bytes the core takes over. `name` is a label for messages, repr and
// transform chains, and is not used to find anything.
std::shared_ptr<ProfileCore> OpenProfileBytes(std::vector<uint8_t> bytes, std::string name) {
    auto core = std::make_shared<ProfileCore>();
    // The bytes move into the core before the open, so the pointer given to the library refers to
    // storage that lives as long as the handle.
    core->bytes = std::move(bytes);
    core->name = std::move(name);
    // The library takes a 32-bit length; without this test the cast below would cut a longer size
    // down and open a truncated profile.
    if (core->bytes.size() > UINT32_MAX)
        RaiseInvalid("cannot open the profile " + core->name + ": larger than 4 GiB");
    // Raising needs the GIL, so the lambda hands back a Failure and Raise runs after it is held
    // again. The library's code is read inside the lambda, straight after the failing call, before
    // other library calls can replace it.
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        core->handle =
            QV2OpenICCProfile(QV2_SOURCE_MEMORY, core->bytes.data(), uint32_t(core->bytes.size()));
        if (core->handle == nullptr) return LibraryFailure("cannot open the profile " + core->name);
        Inspect(*core);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return core;
}

// Reads the whole file; the codes are the library's own for the same faults.
std::vector<uint8_t> ReadProfileFile(const std::string &path) {
    const std::string what = "cannot open the profile " + path;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // errno is examined right after fopen, before another call can change it. A missing file
        // gets its own code; other reasons are reported as an access failure.
        const uint32_t code = errno == ENOENT ? QV2_ERR_FILE_NOT_FOUND : QV2_ERR_FILE_ACCESS;
        Raise(Failure{code, what, true});
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got;
    // Reads in 64 KiB blocks, so no file size has to be asked for in advance. A last short block
    // adds just the `got` bytes that were read.
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
        // Stops once the 32-bit limit is passed, so a huge file costs at most one block beyond 4
        // GiB; the size test after the loop then refuses it.
        if (bytes.size() > UINT32_MAX) break;
    }
    // fread returns 0 both at the end of the file and on an error, and ferror tells them apart. It
    // must be asked before fclose, after which the stream is invalid.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) Raise(Failure{QV2_ERR_FILE_ACCESS, what, true});
    // 128 bytes is the length of an ICC header, so a shorter file cannot be a profile. Both limits
    // are reported as bad file data.
    if (bytes.size() < 128 || bytes.size() > UINT32_MAX)
        Raise(Failure{QV2_ERR_FILE_DATA, what, true});
    return bytes;
}

// Creates a built-in profile and the ICC bytes that stand for it. The id must lie in the library's
// range, which BuiltinId ensures for its callers.
std::shared_ptr<ProfileCore> OpenBuiltin(uint32_t id) {
    auto core = std::make_shared<ProfileCore>();
    core->name = std::string("builtin:") + QV2GetStandardProfileName(id);
    core->builtinId = id;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        core->handle = QV2CreateStandardProfile(id);
        if (core->handle == nullptr) return LibraryFailure("cannot create " + core->name);
        core->bytes = ProfileBytes(core->handle);
        // The handle exists by this point, so on this failure the core's destructor closes it when
        // Raise unwinds.
        if (core->bytes.empty()) return LibraryFailure("cannot serialise " + core->name);
        Inspect(*core);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return core;
}

// True for a Pillow ImageCms profile (PIL.ImageCms.ImageCmsProfile), taken as its bytes.
bool IsPillowProfile(py::handle object) {
    // Compares the type's name so that Pillow need not be imported or even installed. A subclass
    // under another name does not match.
    return std::string(Py_TYPE(object.ptr())->tp_name) == "ImageCmsProfile" &&
           PyObject_HasAttrString(object.ptr(), "tobytes");
}

// The order of the tests decides the meaning: data first, then Pillow objects, then the "builtin:"
// prefix, and what remains must be a file name. The prefix is matched here in lower case, so
// "BUILTIN:srgb" is taken as a file name, although Profile.builtin accepts it.
std::shared_ptr<ProfileCore> OpenFromObject(py::handle source) {
    if (IsBytesLike(source)) return OpenProfileBytes(BytesOf(source), "<bytes>");
    if (IsPillowProfile(source))
        return OpenProfileBytes(BytesOf(source.attr("tobytes")()), "<ImageCmsProfile>");
    // The tool's form for the built-in profiles; a file of that name would need a path ("./").
    if (PyUnicode_Check(source.ptr()) && source.cast<std::string>().rfind("builtin:", 0) == 0)
        return OpenBuiltin(BuiltinId(source));
    if (!PyUnicode_Check(source.ptr()) && !PyObject_HasAttrString(source.ptr(), "__fspath__"))
        throw py::type_error(
            "a profile is opened from a file name (str or os.PathLike), \"builtin:NAME\", "
            "bytes or a PIL.ImageCms.ImageCmsProfile, not from " +
            std::string(Py_TYPE(source.ptr())->tp_name));
    const std::string path = FileName(source);
    return OpenProfileBytes(ReadProfileFile(path), path);
}

// A tag's text as the library reads it (UTF-8), or None when the tag is absent or unreadable.
py::object TagText(const ProfileCore &core, uint32_t tag) {
    std::string text;
    const bool ok = Released([&] {
        uint32_t size = 0;
        // Asked twice: with a null buffer for the size, then with a buffer of that size. A size of
        // 0 is treated like a missing tag.
        if (!QV2GetProfileText(core.handle, tag, nullptr, &size) || size == 0) return false;
        text.resize(size);
        if (!QV2GetProfileText(core.handle, tag, text.data(), &size)) return false;
        // The reported size counts a terminating byte, which the Python string must not contain: a
        // four-letter text reports 5 and is cut back to 4.
        text.resize(size - 1);
        return true;
    });
    if (!ok) return py::none();
    // Runs with the GIL held again. "replace" turns malformed UTF-8 into replacement characters,
    // so a damaged tag still gives a string instead of an exception.
    py::object decoded = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace"));
    if (!decoded) throw py::error_already_set();
    return decoded;
}

py::object WhitePoint(const ProfileCore &core) {
    double xyz[3];
    if (!Released([&] { return QV2GetProfileXYZ(core.handle, 0x77747074u, xyz) != 0; }))  // 'wtpt'
        return py::none();
    return py::make_tuple(xyz[0], xyz[1], xyz[2]);
}

const char *SupportWords(uint32_t status) {
    switch (status) {
        case QV2_SUPPORT_OK:
            return "present";
        case QV2_SUPPORT_ABSENT:
            return "absent";
        case QV2_SUPPORT_WRONG_TYPE:
            return "wrong type";
        default:
            return "unknown";
    }
}

const char *VerdictWords(uint16_t verdict) {
    switch (verdict) {
        case CMP_CHECK_OK:
            return "usable";
        case CMP_CHECK_BAD_CLASS:
            return "unsupported device class";
        case CMP_CHECK_BAD_SPACE:
            return "unsupported data colour space";
        case CMP_CHECK_BAD_PCS:
            return "unsupported connection space";
        case CMP_CHECK_BAD_TAG_TYPE:
            return "the tags its class needs have the wrong types";
        case CMP_CHECK_TAGS_MISSING:
            return "the tags its class needs are missing";
        default:
            return "could not be checked";
    }
}

// A matrix profile works both ways, so matrix alone yields ("input", "output"), while a profile
// with just a B2A0 table yields ("output",). Unknown support gives an empty tuple.
py::tuple Directions(const ProfileCore &core) {
    if (!core.supportKnown) return py::tuple();
    const bool a2b0 = core.support.a2b0 == QV2_SUPPORT_OK;
    const bool b2a0 = core.support.b2a0 == QV2_SUPPORT_OK;
    const bool matrix = core.support.matrix == QV2_SUPPORT_OK;
    if (core.header.deviceClass == 0x6C696E6Bu)  // 'link': used alone, through its A2B0 table
        return a2b0 ? py::make_tuple("link") : py::tuple();
    py::list directions;
    if (a2b0 || matrix) directions.append("input");
    if (b2a0 || matrix) directions.append("output");
    return py::tuple(directions);
}

}  // namespace

std::shared_ptr<ProfileCore> ProfileFromObject(py::handle object) {
    // Copies the shared pointer of an existing Profile, so the chain being built keeps the handle
    // open even if Python closes the Profile meanwhile. A closed Profile raises ClosedError here.
    if (py::isinstance<Profile>(object)) return object.cast<const Profile &>().Open();
    return OpenFromObject(object);
}

void BindProfile(py::module_ &m) {
    py::class_<Profile> cls(m, "Profile",
                            R"(An ICC profile (version 2 or 4) opened for use in transforms.

Profile(source) opens a file (str or os.PathLike), profile bytes (bytes, bytearray,
memoryview), a Pillow ImageCmsProfile, or "builtin:NAME"; Profile.builtin(name) makes one of
the library's 25 built-in profiles. The
properties describe the header and what the profile can be used for. A profile is closed
with close() or at the end of a with block; transforms built from it do not need it any more.)");

    cls.def(py::init([](py::object source) { return Profile{OpenFromObject(source)}; }),
            py::arg("source"), "Opens a profile from a file name or from bytes.");
    cls.def_static(
        "builtin", [](py::object which) { return Profile{OpenBuiltin(BuiltinId(which))}; },
        py::arg("which"),
        R"(One of the built-in profiles, by name ("srgb", "lab", ...; see qv2.builtin_profiles())
or by number (0x40001 to 0x40019).)");
    // Does not go through Open, so a closed profile answers with an empty string instead of
    // raising.
    cls.def_property_readonly(
        "name", [](const Profile &p) { return p.core ? p.core->name : std::string(); },
        "The file name, \"builtin:NAME\" or \"<bytes>\".");
    cls.def_property_readonly(
        "closed", [](const Profile &p) { return !p.core; }, "True once the profile is closed.");
    cls.def_property_readonly(
        "device_class",
        [](const Profile &p) { return SignatureText(p.Open()->header.deviceClass); },
        "Device class signature: \"mntr\", \"prtr\", \"scnr\", \"link\", ...");
    cls.def_property_readonly(
        "colour_space", [](const Profile &p) { return SignatureText(p.Open()->header.colorSpace); },
        "Data colour space: \"RGB\", \"CMYK\", \"Lab\", \"XYZ\", ...");
    cls.def_property_readonly(
        "connection_space", [](const Profile &p) { return SignatureText(p.Open()->header.pcs); },
        "Profile connection space: \"XYZ\" or \"Lab\" (a device link's output space).");
    cls.def_property_readonly(
        "version",
        [](const Profile &p) {
            // The major number fills the top byte and the next two half-bytes hold minor and
            // bugfix: 0x02200000 gives (2, 2, 0).
            const uint32_t v = p.Open()->header.version;
            return py::make_tuple(v >> 24, (v >> 20) & 15, (v >> 16) & 15);
        },
        "The header's version as (major, minor, bugfix), e.g. (2, 2, 0).");
    cls.def_property_readonly(
        "description", [](const Profile &p) { return TagText(*p.Open(), 0x64657363u); },
        "The text of the 'desc' tag ('desc', 'text' or 'mluc', English first), or None.");
    cls.def_property_readonly(
        "copyright", [](const Profile &p) { return TagText(*p.Open(), 0x63707274u); },
        "The text of the 'cprt' tag, or None.");
    cls.def_property_readonly(
        "white_point", [](const Profile &p) { return WhitePoint(*p.Open()); },
        "The 'wtpt' tag's XYZ as (X, Y, Z), or None.");
    cls.def_property_readonly(
        "directions", [](const Profile &p) { return Directions(*p.Open()); },
        R"(How the profile can be used in a chain: "input" (device to connection space, first
in a chain), "output" (connection space to device, last), or ("link",) for a device link.)");
    cls.def_property_readonly(
        "support",
        [](const Profile &p) {
            const ProfileCore &core = *p.Open();
            py::dict support;
            if (!core.supportKnown) return support;
            support["a2b0"] = SupportWords(core.support.a2b0);
            support["b2a0"] = SupportWords(core.support.b2a0);
            support["matrix"] = SupportWords(core.support.matrix);
            return support;
        },
        R"(The library's support query: {"a2b0", "b2a0", "matrix"} each "present", "absent" or
"wrong type"; empty when the profile's tags cannot be loaded.)");
    cls.def_property_readonly(
        "usable", [](const Profile &p) { return p.Open()->verdict == CMP_CHECK_OK; },
        "True when the library's validity check accepts the profile.");
    cls.def_property_readonly(
        "verdict", [](const Profile &p) { return VerdictWords(p.Open()->verdict); },
        "The validity check's verdict in words (\"usable\" when it passes).");
    cls.def_property_readonly(
        "data",
        [](const Profile &p) {
            const ProfileCore &core = *p.Open();
            // The length is passed explicitly because ICC data contains zero bytes, at which a C
            // string would end.
            return py::bytes(reinterpret_cast<const char *>(core.bytes.data()), core.bytes.size());
        },
        "The profile's ICC bytes (what is embedded in images).");
    // Drops this object's share; the library handle closes at once unless a transform build is
    // still holding the core.
    cls.def(
        "close", [](Profile &p) { p.core.reset(); },
        "Closes the profile; further use raises qv2.ClosedError. Closing twice is harmless.");
    cls.def("__enter__", [](Profile &p) -> Profile & { return p; });
    // Returns None, so an exception raised inside the with block carries on to the caller.
    cls.def("__exit__", [](Profile &p, py::args) { p.core.reset(); });
    cls.def("__repr__", [](const Profile &p) {
        // Tested directly rather than through Open, so that printing a closed profile does not
        // raise.
        if (!p.core) return std::string("<qv2.Profile closed>");
        const ProfileCore &c = *p.core;
        return "<qv2.Profile " + c.name + ": " + SignatureText(c.header.deviceClass) + " " +
               SignatureText(c.header.colorSpace) + " -> " + SignatureText(c.header.pcs) + ">";
    });
    // Pickled as its bytes (a built-in one too, so that every copy embeds the same bytes).
    cls.def(py::pickle(
        [](const Profile &p) {
            const ProfileCore &core = *p.Open();
            return py::make_tuple(
                py::bytes(reinterpret_cast<const char *>(core.bytes.data()), core.bytes.size()),
                core.name, core.builtinId);
        },
        [](py::tuple state) {
            if (state.size() != 3) RaiseInvalid("not a pickled qv2.Profile");
            // Reopened from memory even for a built-in profile, so header, support and verdict are
            // worked out again; the name and builtinId cannot be recovered from the bytes and are
            // restored from the state.
            auto core = OpenProfileBytes(BytesOf(state[0]), state[1].cast<std::string>());
            core->builtinId = state[2].cast<uint32_t>();
            return Profile{core};
        }));

    m.def(
        "builtin_profiles",
        []() {
            py::list entries;
            for (uint32_t id = QV2_STANDARD_FIRST; id <= QV2_STANDARD_LAST; ++id)
                entries.append(py::make_tuple(QV2GetStandardProfileName(id), id,
                                              QV2GetStandardProfileDescription(id)));
            return entries;
        },
        "The built-in profiles as (name, number, description) tuples, the library's own list.");
}

}  // namespace qv2py
