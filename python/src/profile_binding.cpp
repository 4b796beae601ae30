// qv2.Profile: an ICC profile opened from a file, from bytes or from the built-in set, with what
// its header and tags say about it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bindings.h"

namespace qv2py {

// Runs in whichever thread drops the last reference. The handle is null when opening failed. The
// body runs before the members are destroyed, so a memory profile's block still exists while it is
// closed. Waiting here with the GIL held does not stall the lock's owner inside Locked, which
// gives the lock up before it takes the GIL back.
ProfileCore::~ProfileCore() {
    if (handle == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    QV2CloseProfile(handle);
}

// Returns a reference to the member, so code that goes on to release the GIL must copy the pointer
// first: close() in another thread resets this member.
const std::shared_ptr<ProfileCore> &Profile::Open() const {
    if (!core) RaiseClosed("the profile");
    return core;
}

namespace {

struct BuiltinProfile {
    const char *name;
    uint32_t id;
    const char *description;
};

// Every built-in profile by name. The first colorant set is adapted to D50 with the Bradford
// transform, the second ("-scaled") by scaling XYZ; "-b" names a second id with the same data.
constexpr BuiltinProfile builtinProfiles[] = {
    {"wide-rgb", 0x40001, "Adobe RGB (1998)-compatible primaries, D65 white, gamma 2.2"},
    {"apple-rgb", 0x40002, "classic desktop RGB, D65 white, gamma 1.8"},
    {"cie-rgb", 0x40003, "CIE RGB primaries, equal-energy white, gamma 2.2"},
    {"colormatch-rgb", 0x40004, "ColorMatch RGB primaries, D50 white, gamma 1.8"},
    {"ntsc-rgb", 0x40005, "NTSC (1953) primaries, illuminant C white, gamma 2.2"},
    {"pal-rgb", 0x40006, "PAL/SECAM primaries, D65 white, gamma 2.2"},
    {"smpte-c-rgb", 0x40007, "SMPTE-C primaries, D65 white, gamma 2.2"},
    {"srgb", 0x40008, "sRGB primaries adapted to D50, sRGB tone curve"},
    {"wide-gamut", 0x40009, "wide-gamut RGB, D50 white, gamma 2.2"},
    {"wide-rgb-b", 0x4000A, "the same data as wide-rgb"},
    {"smpte-c-d50", 0x4000B, "SMPTE-C primaries, D50 white, gamma 2.2"},
    {"lab", QV2_STANDARD_LAB, "identity Lab profile (L*a*b* values in and out)"},
    {"xyz", QV2_STANDARD_XYZ, "identity XYZ profile"},
    {"srgb-d65", 0x4000E, "sRGB primaries scaled to D50, sRGB tone curve"},
    {"prophoto", 0x4000F, "ProPhoto (ROMM) RGB, D50 white, gamma 1.8"},
    {"wide-rgb-scaled", 0x40010, "wide-rgb with colorants scaled to D50"},
    {"apple-rgb-scaled", 0x40011, "apple-rgb with colorants scaled to D50"},
    {"cie-rgb-scaled", 0x40012, "cie-rgb with colorants scaled to D50"},
    {"colormatch-rgb-scaled", 0x40013, "colormatch-rgb, second colorant set"},
    {"ntsc-rgb-scaled", 0x40014, "ntsc-rgb with colorants scaled to D50"},
    {"pal-rgb-scaled", 0x40015, "pal-rgb with colorants scaled to D50"},
    {"smpte-c-rgb-scaled", 0x40016, "smpte-c-rgb with colorants scaled to D50"},
    {"wide-gamut-scaled", 0x40017, "wide-gamut, second colorant set"},
    {"wide-rgb-scaled-b", 0x40018, "the same data as wide-rgb-scaled"},
    {"prophoto-b", 0x40019, "the same data as prophoto"},
};
// 0x40019 - 0x40001 + 1 = 25 entries. This checks the count alone; the ids must also cover the
// range without gaps or repeats, because OpenBuiltin uses the entry it looks up without testing
// for null.
static_assert(std::size(builtinProfiles) == QV2_STANDARD_LAST - QV2_STANDARD_FIRST + 1);

const BuiltinProfile *BuiltinById(uint32_t id) {
    for (const BuiltinProfile &entry : builtinProfiles)
        if (entry.id == id) return &entry;
    return nullptr;
}

std::string BuiltinNames() {
    std::string names;
    for (const BuiltinProfile &entry : builtinProfiles)
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

uint32_t BuiltinId(py::handle which) {
    // bool is a subclass of int in Python, so it is kept out here and ends in the type error
    // below.
    if (PyLong_Check(which.ptr()) && !PyBool_Check(which.ptr())) {
        const long long id = which.cast<long long>();
        if (id >= QV2_STANDARD_FIRST && id <= QV2_STANDARD_LAST) return uint32_t(id);
        RaiseInvalid("no built-in profile has the number " + std::to_string(id) +
                     " (they are 0x40001 to 0x40019)");
    }
    if (!PyUnicode_Check(which.ptr()))
        throw py::type_error("a built-in profile is named by a str or an int");
    std::string name = which.cast<std::string>();
    for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Drops the eight characters of the prefix: "builtin:srgb" becomes "srgb", so a built-in
    // profile's name can be passed back in.
    if (name.rfind("builtin:", 0) == 0) name.erase(0, 8);
    for (const BuiltinProfile &entry : builtinProfiles)
        if (name == entry.name) return entry.id;
    char *end = nullptr;
    // Base 0 takes the notation from the text: "0x40008" and "262152" both give 0x40008. The test
    // of *end refuses a number with other characters after it.
    const unsigned long id = std::strtoul(name.c_str(), &end, 0);
    if (!name.empty() && *end == 0 && id >= QV2_STANDARD_FIRST && id <= QV2_STANDARD_LAST)
        return uint32_t(id);
    RaiseInvalid("unknown built-in profile '" + which.cast<std::string>() +
                 "' (one of: " + BuiltinNames() + ", or a number 0x40001 to 0x40019)");
}

// Support statuses and the validity verdict; lock held. A profile whose tags cannot be loaded
// is still open, but offers no direction.
void Inspect(ProfileCore &core) {
    // The support query reports on the profile's last tag load, so the load has to come first, and
    // a failed load skips the query. The statuses mean something only when both succeeded.
    core.supportKnown =
        LoadAllTags(core.handle) && QV2GetProfileSupportInfo(core.handle, &core.support);
    // The validity check opens the profile a second time from these bytes, so core.bytes must be
    // filled before Inspect is called, for a built-in profile too.
    const ProfileSource source{QV2_PROFILE_FROM_MEMORY, uint32_t(core.bytes.size()),
                               core.bytes.data()};
    ProfileCheckResult result{};
    // A status other than 0 means no verdict was given, and the field keeps its initial
    // CMP_CHECK_FAILED.
    if (CMPCheckProfileValid(nullptr, &source, &result) == 0) core.verdict = result.verdict;
}

// The bytes move into the core before the handle is opened, because the library goes on reading
// the block from there. They must not be resized or replaced while the handle is open.
std::shared_ptr<ProfileCore> OpenProfileBytes(std::vector<uint8_t> bytes, std::string name) {
    auto core = std::make_shared<ProfileCore>();
    core->bytes = std::move(bytes);
    core->name = std::move(name);
    // Tested before the casts to uint32_t below, which would otherwise cut the size down to its
    // low 32 bits.
    if (core->bytes.size() > UINT32_MAX)
        RaiseInvalid("cannot open the profile " + core->name + ": larger than 4 GiB");
    // The GIL is released inside the section, so a failure is returned as a plain record and
    // raised after Locked has taken the GIL back.
    std::optional<Failure> failure = Locked([&]() -> std::optional<Failure> {
        // Successful calls leave the old code in place, so it is cleared here to keep an earlier
        // failure from being reported as this one.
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
        // errno is read directly after fopen, before another call can change it.
        const uint32_t code = errno == ENOENT ? QV2_ERR_FILE_NOT_FOUND : QV2_ERR_FILE_ACCESS;
        Raise(Failure{code, what, true});
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got;
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart after
    // the loop.
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
        // Stops reading once the size is past what the library's 32-bit size can hold; the size
        // test below then reports the file as bad data.
        if (bytes.size() > UINT32_MAX) break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) Raise(Failure{QV2_ERR_FILE_ACCESS, what, true});
    // An ICC header takes 128 bytes, so a shorter file cannot be a profile.
    if (bytes.size() < 128 || bytes.size() > UINT32_MAX)
        Raise(Failure{QV2_ERR_FILE_DATA, what, true});
    return bytes;
}

// Expects an id that BuiltinId has already checked. Unlike a profile opened from bytes, the handle
// is made first and the bytes are then written out from it.
std::shared_ptr<ProfileCore> OpenBuiltin(uint32_t id) {
    const BuiltinProfile *entry = BuiltinById(id);
    auto core = std::make_shared<ProfileCore>();
    core->name = std::string("builtin:") + entry->name;
    core->builtinId = id;
    std::optional<Failure> failure = Locked([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        core->handle = QV2CreateStandardProfile(id);
        if (core->handle == nullptr) return LibraryFailure("cannot create " + core->name);
        // The image feeds the header properties, the data property, pickling and the validity
        // check in Inspect. If it comes back empty, the handle is already stored in the core, so
        // the core's destructor closes it.
        core->bytes = SerializeProfile(core->handle);
        if (core->bytes.empty())
            return Failure{QV2_ERR_NO_MEMORY, "cannot serialise " + core->name};
        Inspect(*core);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return core;
}

// Bytes-like objects are tested first and are data, never a path, although os.fsencode would also
// accept bytes as a file name. A str is a file name, whatever it contains.
std::shared_ptr<ProfileCore> OpenFromObject(py::handle source) {
    if (IsBytesLike(source)) return OpenProfileBytes(BytesOf(source), "<bytes>");
    if (!PyUnicode_Check(source.ptr()) && !PyObject_HasAttrString(source.ptr(), "__fspath__"))
        throw py::type_error(
            "a profile is opened from a file name (str or os.PathLike) or from "
            "bytes, not from " +
            std::string(Py_TYPE(source.ptr())->tp_name));
    const std::string path = FileName(source);
    return OpenProfileBytes(ReadProfileFile(path), path);
}

uint32_t HeaderWord(const ProfileCore &core, size_t offset) { return ReadBE32(core.bytes, offset); }

// The text of the 'desc' tag ('desc', 'text' or 'mluc'), or None.
py::object Description(const ProfileCore &core) {
    const std::vector<uint8_t> &b = core.bytes;
    const uint32_t count = ReadBE32(b, 128);
    // The size is tested before it is used in the subtraction, and dividing the space left avoids
    // multiplying an unchecked count. An image of 156 bytes has room for (156 - 132) / 12 = 2
    // entries, so a count of 3 gives None.
    if (b.size() < 132 || count > (b.size() - 132) / 12) return py::none();
    for (uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the count: signature, offset and size. Entry 2 starts at 132
        // + 24 = 156.
        const size_t entry = 132 + size_t(12) * i;
        if (ReadBE32(b, entry) != 0x64657363u) continue;  // 'desc'
        const size_t offset = ReadBE32(b, entry + 4), size = ReadBE32(b, entry + 8);
        // Offset first, then size against what is left, so the subtraction cannot wrap. The
        // minimum of 12 covers the type word, the reserved word and the count that the 'desc'
        // branch reads.
        if (offset > b.size() || size > b.size() - offset || size < 12) return py::none();
        const char *element = reinterpret_cast<const char *>(b.data() + offset);
        const uint32_t type = ReadBE32(b, offset);
        std::string text;
        if (type == 0x64657363u) {  // 'desc': count (with the NUL) and ASCII
            // The stored count is limited to what the element holds: with a size of 20 and a count
            // of 100, 8 characters are taken.
            const size_t length = ReadBE32(b, offset + 8);
            text.assign(element + 12, std::min(length, size - 12));
        } else if (type == 0x74657874u) {  // 'text': ASCII to the end
            text.assign(element + 8, size - 8);
        } else if (type == 0x6D6C7563u && size >= 28) {  // 'mluc': the first record, UTF-16BE
            // The first record's length and offset lie at bytes 20 and 24, hence the minimum size
            // of 28. The offset counts from the start of the element, so the pair is checked
            // against the element's size and not the file's.
            const size_t length = ReadBE32(b, offset + 20), at = ReadBE32(b, offset + 24);
            if (at > size || length > size - at) return py::none();
            py::object decoded = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF16(
                element + at, Py_ssize_t(length & ~size_t(1)), "replace", nullptr));
            if (!decoded) throw py::error_already_set();
            return decoded;
        } else {
            return py::none();
        }
        // Cuts at the first NUL, which drops the terminator and any padding after it.
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        // Latin-1 gives every byte a character, so bytes outside ASCII do not make the decoding
        // fail.
        py::object decoded = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeLatin1(text.data(), Py_ssize_t(text.size()), nullptr));
        if (!decoded) throw py::error_already_set();
        return decoded;
    }
    return py::none();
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

// The default also covers the initial CMP_CHECK_FAILED, which stays when the check itself returned
// an error.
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

// A matrix model counts for both directions, while each table counts for one: a profile with a
// matrix and no tables gives ("input", "output"), one with just 'A2B0' gives ("input",). Unknown
// support gives an empty tuple.
py::tuple Directions(const ProfileCore &core) {
    if (!core.supportKnown) return py::tuple();
    const bool a2b0 = core.support.a2b0 == QV2_SUPPORT_OK;
    const bool b2a0 = core.support.b2a0 == QV2_SUPPORT_OK;
    const bool matrix = core.support.matrix == QV2_SUPPORT_OK;
    // Tested before the general case, which would list a link's table as "input".
    if (HeaderWord(core, 12) == 0x6C696E6Bu)  // 'link': used alone, through its A2B0 table
        return a2b0 ? py::make_tuple("link") : py::tuple();
    py::list directions;
    if (a2b0 || matrix) directions.append("input");
    if (b2a0 || matrix) directions.append("output");
    return py::tuple(directions);
}

}  // namespace

// The result is a shared owner, so the handle stays open for the caller even if the Python object
// is closed meanwhile. A closed qv2.Profile raises ClosedError; any other object is opened anew,
// and the caller is then its sole owner.
std::shared_ptr<ProfileCore> ProfileFromObject(py::handle object) {
    if (py::isinstance<Profile>(object)) return object.cast<const Profile &>().Open();
    return OpenFromObject(object);
}

// Properties that need the profile go through Open and raise ClosedError after close(). The name,
// closed and __repr__ bindings look at the core pointer themselves, so they also work on a closed
// profile.
void BindProfile(py::module_ &m) {
    py::class_<Profile> cls(m, "Profile",
                            R"(An ICC profile (version 2) opened for use in transforms.

Profile(source) opens a file (str or os.PathLike) or profile bytes (bytes, bytearray,
memoryview); Profile.builtin(name) makes one of the library's 25 built-in profiles. The
properties describe the header and what the profile can be used for. A profile is closed
with close() or at the end of a with block; transforms built from it do not need it any more.)");

    cls.def(py::init([](py::object source) { return Profile{OpenFromObject(source)}; }),
            py::arg("source"), "Opens a profile from a file name or from bytes.");
    cls.def_static(
        "builtin", [](py::object which) { return Profile{OpenBuiltin(BuiltinId(which))}; },
        py::arg("which"),
        R"(One of the built-in profiles, by name ("srgb", "lab", ...; see qv2.builtin_profiles())
or by number (0x40001 to 0x40019).)");
    cls.def_property_readonly(
        "name", [](const Profile &p) { return p.core ? p.core->name : std::string(); },
        "The file name, \"builtin:NAME\" or \"<bytes>\".");
    cls.def_property_readonly(
        "closed", [](const Profile &p) { return !p.core; }, "True once the profile is closed.");
    cls.def_property_readonly(
        "device_class", [](const Profile &p) { return SignatureText(HeaderWord(*p.Open(), 12)); },
        "Device class signature: \"mntr\", \"prtr\", \"scnr\", \"link\", ...");
    cls.def_property_readonly(
        "colour_space", [](const Profile &p) { return SignatureText(HeaderWord(*p.Open(), 16)); },
        "Data colour space: \"RGB\", \"CMYK\", \"Lab\", \"XYZ\", ...");
    cls.def_property_readonly(
        "connection_space",
        [](const Profile &p) { return SignatureText(HeaderWord(*p.Open(), 20)); },
        "Profile connection space: \"XYZ\" or \"Lab\" (a device link's output space).");
    cls.def_property_readonly(
        "version",
        [](const Profile &p) {
            // The major number fills the top byte and the other two take four bits each:
            // 0x02200000 gives (2, 2, 0).
            const uint32_t v = HeaderWord(*p.Open(), 8);
            return py::make_tuple(v >> 24, (v >> 20) & 15, (v >> 16) & 15);
        },
        "The header's version as (major, minor, bugfix), e.g. (2, 2, 0).");
    cls.def_property_readonly(
        "description", [](const Profile &p) { return Description(*p.Open()); },
        "The text of the 'desc' tag, or None.");
    cls.def_property_readonly(
        "directions", [](const Profile &p) { return Directions(*p.Open()); },
        R"(How the profile can be used in a chain: "input" (device to connection space, first
in a chain), "output" (connection space to device, last), or ("link",) for a device link.)");
    cls.def_property_readonly(
        "support",
        [](const Profile &p) {
            const ProfileCore &core = *p.Open();
            py::dict support;
            // An empty dict separates "the tags could not be loaded" from tags that were examined
            // and found absent.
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
            return py::bytes(reinterpret_cast<const char *>(core.bytes.data()), core.bytes.size());
        },
        "The profile's ICC bytes (what is embedded in images).");
    // Only this object's reference is dropped; the handle closes when the last holder of the core
    // lets go.
    cls.def(
        "close", [](Profile &p) { p.core.reset(); },
        "Closes the profile; further use raises qv2.ClosedError. Closing twice is harmless.");
    // pybind11 finds the Python object already registered for this address, so the with statement
    // binds the same object that __exit__ later closes.
    cls.def("__enter__", [](Profile &p) -> Profile & { return p; });
    // Returns None, so an exception raised in the with block carries on to the caller.
    cls.def("__exit__", [](Profile &p, py::args) { p.core.reset(); });
    cls.def("__repr__", [](const Profile &p) {
        if (!p.core) return std::string("<qv2.Profile closed>");
        const ProfileCore &c = *p.core;
        return "<qv2.Profile " + c.name + ": " + SignatureText(HeaderWord(c, 12)) + " " +
               SignatureText(HeaderWord(c, 16)) + " -> " + SignatureText(HeaderWord(c, 20)) + ">";
    });
    // Pickled as its bytes (a built-in one too, so that every copy embeds the same bytes).
    cls.def(py::pickle(
        [](const Profile &p) {
            // A closed profile has no bytes left to store, so pickling it raises ClosedError.
            const ProfileCore &core = *p.Open();
            return py::make_tuple(
                py::bytes(reinterpret_cast<const char *>(core.bytes.data()), core.bytes.size()),
                core.name, core.builtinId);
        },
        [](py::tuple state) {
            if (state.size() != 3) RaiseInvalid("not a pickled qv2.Profile");
            // The stored name serves as a label and no file is read, so the copy opens even where
            // the original path does not exist. Support and verdict are worked out again from the
            // bytes; the built-in number is not found that way and is restored separately.
            auto core = OpenProfileBytes(BytesOf(state[0]), state[1].cast<std::string>());
            core->builtinId = state[2].cast<uint32_t>();
            return Profile{core};
        }));

    m.def(
        "builtin_profiles",
        []() {
            py::list entries;
            for (const BuiltinProfile &entry : builtinProfiles)
                entries.append(py::make_tuple(entry.name, entry.id, entry.description));
            return entries;
        },
        "The built-in profiles as (name, number, description) tuples.");
}

}  // namespace qv2py
