// qv2.Transform: a transform built from a chain of profiles or loaded from a transform file,
// applied to numpy arrays, saved, and exported as a device link or a hardware table.
#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "bindings.h"

namespace qv2py {

// Builds or loads library transforms and runs numpy arrays through them. Build, Load and LoadBytes
// check arguments, create a handle with the GIL released and pass it to Adopt, which reads its
// properties once into a shared TransformCore. Methods that release the GIL copy that shared
// pointer first, so close() in another thread cannot delete a handle in use; this destructor
// deletes it after the last holder. Call derives a pixel layout from shape and dtype, arranges
// buffers in rows, translates, and copies back where needed. Failures inside a released section
// are raised once the GIL is held.
TransformCore::~TransformCore() {
    if (handle != nullptr) QV2DeleteTransform(handle);
}

// The sample width of the transform object itself, not of the arrays given to it. 0 marks a kind
// this binding does not know: Call refuses it, and so do the 8-bit tests in DeviceLink and
// HardwareTable.
unsigned TransformCore::Bits() const {
    switch (kind) {
        case QV2_KIND_LUT8:
        case QV2_KIND_MATRIX8:
            return 8;
        case QV2_KIND_LUT16:
        case QV2_KIND_MATRIX16:
            return 16;
        default:
            return 0;
    }
}

// Turns the empty core left by close() into ClosedError. It returns a reference to the member, so
// methods that release the GIL copy it into a local pointer.
const std::shared_ptr<TransformCore> &Transform::Open() const {
    if (!core) RaiseClosed("the transform");
    return core;
}

namespace {

constexpr uint32_t kSpaceGrey = 0x47524159u;  // 'GRAY'
constexpr uint32_t kSpaceRgb = 0x52474220u;   // 'RGB '

// Wraps a new handle; the core owns it from here on.
std::shared_ptr<TransformCore> Adopt(TransformHandle handle, std::string chain) {
    // The handle must not be null; callers test it first. The properties are copied here because
    // the handle is not altered afterwards: ImageOf relies on `size` still being right, and Call
    // on the channel counts. greyOut is not set here, since it comes from the last profile in
    // Build or from pickled state.
    auto core = std::make_shared<TransformCore>();
    core->handle = handle;
    core->kind = QV2GetTransformKind(handle);
    core->inputChannels = QV2GetInputChannels(handle);
    core->outputChannels = QV2GetOutputChannels(handle);
    core->inputSpace = QV2GetInputColorSpace(handle);
    core->outputSpace = QV2GetOutputColorSpace(handle);
    core->size = QV2GetTransformSize(handle);
    core->chain = std::move(chain);
    return core;
}

// Accepts an int from 0 to 3, passed on as the library's own number, or a lower-case name.
// Whatever matches neither, such as 4, True, 1.0 or "Relative", falls out of both branches to the
// one error at the end.
uint32_t IntentOf(py::handle intent) {
    if (IsInteger(intent)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(intent.ptr(), &overflow);
        if (!overflow && value >= 0 && value <= 3) return uint32_t(value);
    } else if (PyUnicode_Check(intent.ptr())) {
        const std::string name = intent.cast<std::string>();
        if (name == "perceptual") return QV2_INTENT_PERCEPTUAL;
        if (name == "relative" || name == "relative-colorimetric") return QV2_INTENT_RELATIVE;
        if (name == "saturation") return QV2_INTENT_SATURATION;
        if (name == "absolute" || name == "absolute-colorimetric") return QV2_INTENT_ABSOLUTE;
    }
    RaiseInvalid("unknown rendering intent " + py::repr(intent).cast<std::string>() +
                 " (perceptual, relative, saturation, absolute, or 0 to 3)");
}

// Expands the argument to one intent per profile. `count` is at least 1, because Build refuses an
// empty chain first.
std::vector<uint32_t> IntentsOf(py::handle intent, size_t count) {
    // A str must be caught before the sequence test, since it is a sequence too: "relative" would
    // otherwise be read as eight one-letter intents.
    if (PyUnicode_Check(intent.ptr()) || PyLong_Check(intent.ptr()))
        return std::vector<uint32_t>(count, IntentOf(intent));  // a bool is refused there
    if (!PySequence_Check(intent.ptr()))
        RaiseInvalid("intent is a name, a number or a sequence of them, one per profile");
    py::sequence intents = py::reinterpret_borrow<py::sequence>(intent);
    // A list of one is spread over the chain like a plain value: ["relative"] with three profiles
    // gives three relative intents. Two intents for three profiles are refused below, and so is an
    // empty list.
    if (intents.size() == 1) return std::vector<uint32_t>(count, IntentOf(intents[0]));
    if (intents.size() != count)
        RaiseInvalid("intent lists " + std::to_string(intents.size()) + " intents for " +
                     std::to_string(count) + " profiles");
    std::vector<uint32_t> result;
    for (py::handle each : intents) result.push_back(IntentOf(each));
    return result;
}

// The mode word of QV2CreateTransform: the depth and route, with the extension flags of
// precise transforms (finer grids, rounded 8-bit reductions) and black-point compensation.
int32_t BuildMode(py::handle bitsObject, const std::string &route, const std::string &precision,
                  bool bpc) {
    int overflow = 0;
    // A value that is not an int becomes -1 and an int beyond 64 bits sets overflow, so both end
    // in the same message as a wrong depth such as 12.
    const long long bits =
        IsInteger(bitsObject) ? PyLong_AsLongLongAndOverflow(bitsObject.ptr(), &overflow) : -1;
    if (overflow || (bits != 8 && bits != 16))
        RaiseInvalid("bits is 8 or 16, not " + py::repr(bitsObject).cast<std::string>());
    const bool wide = bits == 16;
    // Left unset here because the last branch does not return: RaiseInvalid is declared noreturn,
    // so `mode` has a value on the paths that go on.
    int32_t mode;
    if (route == "auto")
        mode = wide ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8;
    else if (route == "lut")
        mode = wide ? QV2_BUILD_LUT16 : QV2_BUILD_LUT8;
    else if (route == "matrix")
        mode = wide ? QV2_BUILD_MATRIX16 : QV2_BUILD_MATRIX8;
    else
        RaiseInvalid("route is \"auto\", \"lut\" or \"matrix\", not \"" + route + "\"");
    // The flags are added to the base mode with OR: bits=16, route="lut", precision="precise" and
    // bpc=True give QV2_BUILD_LUT16 with QV2_BUILD_PRECISE and QV2_BUILD_BPC. "classic" adds no
    // flag.
    if (precision == "precise")
        mode |= int32_t(QV2_BUILD_PRECISE);
    else if (precision != "classic")
        RaiseInvalid("precision is \"precise\" or \"classic\", not \"" + precision + "\"");
    if (bpc) mode |= int32_t(QV2_BUILD_BPC);
    return mode;
}

// Constructor behind qv2.Transform(...). Profiles given as names or bytes are opened just for this
// call and closed when `chain` goes out of scope.
Transform Build(py::object profiles, py::object intent, py::object bits, const std::string &route,
                const std::string &precision, bool bpc) {
    // Checked before the profiles are opened, so a misspelt route or precision is reported without
    // reading a file.
    const int32_t mode = BuildMode(bits, route, precision, bpc);
    std::vector<std::shared_ptr<ProfileCore>> chain;
    // A single source is accepted without a list. It has to be recognised before the sequence
    // branch because str and bytes are sequences themselves: "a.icc" would be taken as five file
    // names.
    if (py::isinstance<Profile>(profiles) || PyUnicode_Check(profiles.ptr()) ||
        IsBytesLike(profiles) || PyObject_HasAttrString(profiles.ptr(), "__fspath__")) {
        chain.push_back(ProfileFromObject(profiles));
    } else {
        if (!PySequence_Check(profiles.ptr()))
            throw py::type_error("profiles is a sequence of qv2.Profile, file names or bytes");
        for (py::handle each : py::reinterpret_borrow<py::sequence>(profiles))
            chain.push_back(ProfileFromObject(each));
    }
    if (chain.empty()) RaiseInvalid("a transform needs at least one profile");
    const std::vector<uint32_t> intents = IntentsOf(intent, chain.size());
    std::string names;
    // Source first, for example "scan.icc -> builtin:srgb"; the text appears in error messages, in
    // repr and in the chain property.
    for (const auto &profile : chain) names += (names.empty() ? "" : " -> ") + profile->name;

    std::shared_ptr<TransformCore> core;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        std::vector<ProfileHandle> handles;
        // Plain handles for the library's array. They stay valid while the GIL is released because
        // `chain` shares ownership of the cores, even if another thread closes the Profile
        // objects.
        for (const auto &profile : chain) handles.push_back(profile->handle);
        QV2ResetErrorCode();
        TransformHandle handle =
            QV2CreateTransform(handles.data(), uint32_t(handles.size()), intents.data(),
                               uint32_t(intents.size()), nullptr, 0, mode);
        if (handle == nullptr) return LibraryFailure("cannot build the transform " + names);
        core = Adopt(handle, names);
        // Remembers that the destination profile's data space is grey. Call then gives one grey
        // channel, whatever number of output channels the transform reports.
        core->greyOut = chain.back()->header.colorSpace == kSpaceGrey;
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return Transform{core};
}

// A transform image from bytes; its size field must lie within what the caller holds, since
// the library trusts that field for a memory image.
Transform LoadBytes(const std::vector<uint8_t> &image) {
    const std::string what = "cannot load the transform from bytes";
    // Bytes 4 to 7 hold the size with the high byte first: 00 00 10 00 means 4096. An image too
    // short to contain the field counts as 0, which avoids reading past its end and fails the next
    // test.
    const uint32_t declared = image.size() < 8
                                  ? 0
                                  : uint32_t(image[4]) << 24 | uint32_t(image[5]) << 16 |
                                        uint32_t(image[6]) << 8 | image[7];
    // An image of 4000 bytes that declares 4096 is refused, as the library would read 96 bytes
    // beyond it. Extra bytes after the declared size are accepted.
    if (image.size() < 40 || declared < 40 || declared > image.size())
        Raise(Failure{QV2_ERR_FILE_DATA, what, true});
    std::shared_ptr<TransformCore> core;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        TransformHandle handle = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
        if (handle == nullptr) return LibraryFailure(what);
        core = Adopt(handle, "<bytes>");
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return Transform{core};
}

Transform Load(py::object source) {
    // Data is recognised by type; everything else is handed to FileName as a path. The two routes
    // differ in the check of the size field, which is made just for images in memory.
    if (IsBytesLike(source)) return LoadBytes(BytesOf(source));
    const std::string path = FileName(source);
    std::shared_ptr<TransformCore> core;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        TransformHandle handle = QV2LoadTransform(QV2_SOURCE_FILE, path.c_str());
        if (handle == nullptr) return LibraryFailure("cannot load the transform " + path);
        core = Adopt(handle, path);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return Transform{core};
}

// The object's transform image; empty on failure.
std::vector<uint8_t> ImageOf(const TransformCore &core) {
    // The buffer has the size Adopt recorded. An empty result is the one sign of failure, so
    // callers ask LibraryFailure next, on the same thread, while the error code still belongs to
    // this save.
    std::vector<uint8_t> image(core.size);
    if (core.size == 0 ||
        !QV2SaveTransform(core.handle, QV2_SOURCE_MEMORY, image.data(), core.size))
        return {};
    return image;
}

py::bytes ToBytes(const Transform &t) {
    // A copy of the shared pointer, not a reference: once the GIL is released another thread may
    // call close(), and this copy keeps the handle alive until the function returns.
    std::shared_ptr<TransformCore> core = t.Open();
    std::vector<uint8_t> image;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        // Filled in a plain vector because a Python bytes object cannot be created without the
        // GIL; it is copied into one after the lambda.
        image = ImageOf(*core);
        if (image.empty()) return LibraryFailure("cannot save the transform " + core->chain);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return py::bytes(reinterpret_cast<const char *>(image.data()), image.size());
}

void Save(const Transform &t, py::object path) {
    std::shared_ptr<TransformCore> core = t.Open();
    const std::string name = FileName(path);
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        // The cast is there because the same parameter also serves as the buffer to write when the
        // target is memory, and so is not const. No buffer size applies to a file, hence the 0.
        if (!QV2SaveTransform(core->handle, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0))
            return LibraryFailure("cannot save the transform to " + name);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
}

void DeviceLink(const Transform &t, py::object path, const std::string &kind) {
    std::shared_ptr<TransformCore> core = t.Open();
    const std::string name = FileName(path);
    uint32_t lutType;
    if (kind == "mft2") {
        lutType = QV2_LUT_MFT2;
    } else if (kind == "mft1") {
        // An mft1 table has 8-bit entries, so a 16-bit transform is turned away here. "mft2" is
        // accepted for either depth.
        if (core->Bits() != 8)
            RaiseInvalid("an mft1 device link is made from an 8-bit transform (bits=8)");
        lutType = QV2_LUT_MFT1;
    } else {
        RaiseInvalid("kind is \"mft2\" or \"mft1\", not \"" + kind + "\"");
    }
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        if (!QV2SaveTransformToIcc(core->handle, lutType, name.c_str()))
            return LibraryFailure("cannot write the device link " + name);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
}

// The hardware table is made from a copy expanded to 3 inputs and 4 outputs: expanding changes
// a transform in place, and the caller's transform may be translating in another thread.
py::object HardwareTable(const Transform &t, py::object path) {
    std::shared_ptr<TransformCore> core = t.Open();
    // The shape is checked before anything is copied, so that these cases get a message with the
    // actual channel counts. Fewer than four outputs pass, since the expansion below fills them up
    // to four.
    if (core->Bits() != 8)
        RaiseInvalid("a hardware table is made from an 8-bit transform (bits=8)");
    if (core->inputChannels != 3 || core->outputChannels > 4)
        RaiseInvalid("a hardware table has 3 inputs and 4 outputs; this transform has " +
                     std::to_string(core->inputChannels) + " and " +
                     std::to_string(core->outputChannels));
    const bool toFile = !path.is_none();
    const std::string name = toFile ? FileName(path) : std::string();
    const std::string what =
        toFile ? "cannot write the hardware table " + name : "cannot make the hardware table";
    std::vector<uint8_t> table;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
        // Saving to memory and loading again gives an independent handle to expand. The two early
        // returns need no cleanup, as the copy does not exist yet.
        const std::vector<uint8_t> image = ImageOf(*core);
        if (image.empty()) return LibraryFailure(what);
        TransformHandle copy = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
        if (copy == nullptr) return LibraryFailure(what);
        bool ok = QV2ExpandTransform(copy, 3, 4) != 0;
        if (ok && toFile) {
            ok = QV2SaveTransformToHW(copy, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0,
                                      QV2_BYTE_ORDER_BIG_ENDIAN) != 0;
        } else if (ok) {
            // The size must be asked after the expansion, because the table is written from the
            // expanded copy. A size of 0 leaves the table empty and counts as a failure.
            table.resize(QV2GetHWSize(copy));
            ok = !table.empty() &&
                 QV2SaveTransformToHW(copy, QV2_SOURCE_MEMORY, table.data(), uint32_t(table.size()),
                                      QV2_BYTE_ORDER_BIG_ENDIAN) != 0;
        }
        std::optional<Failure> result;
        // The error code is read before the copy is deleted, so nothing the deletion does can
        // replace it. The copy is a bare handle without an owner, so success and failure both have
        // to pass through the delete.
        if (!ok) result = LibraryFailure(what);
        QV2DeleteTransform(copy);
        return result;
    });
    if (failure) Raise(*failure);
    if (toFile) return py::none();
    return py::bytes(reinterpret_cast<const char *>(table.data()), table.size());
}

// ---- Translating arrays: QV2TranslateImage with the layout the array's shape and dtype name ----

enum class Sample { U8, U16, F32 };

// The sample type of a dtype the library takes (native byte order assumed), or false.
bool SampleOf(const py::dtype &type, Sample &sample) {
    // The comma expression stores the type and yields true. Byte order is not looked at, so
    // big-endian uint16 is accepted here too; Call detects it by comparing with DtypeOf. On false,
    // `sample` is untouched.
    if (type.kind() == 'u' && type.itemsize() == 1) return sample = Sample::U8, true;
    if (type.kind() == 'u' && type.itemsize() == 2) return sample = Sample::U16, true;
    if (type.kind() == 'f' && type.itemsize() == 4) return sample = Sample::F32, true;
    return false;
}

// The dtype in the machine's byte order. It is both the target of conversions and the yardstick
// for whether a buffer can be given to the library as it stands.
py::dtype DtypeOf(Sample sample) {
    switch (sample) {
        case Sample::U8:
            return py::dtype::of<uint8_t>();
        case Sample::U16:
            return py::dtype::of<uint16_t>();
        default:
            return py::dtype::of<float>();
    }
}

size_t SampleBytes(Sample sample) {
    return sample == Sample::U8 ? 1 : sample == Sample::U16 ? 2 : 4;
}

// One side of a translation: its colour channels (1 grey, 3, 4), alpha after them, and the
// QV2_PIXEL_* format for a sample type.
struct Side {
    // Call allows alpha just beside three colours, so Format needs no entry for grey or CMYK with
    // alpha.
    unsigned colours = 0;
    bool alpha = false;
    unsigned Stored() const { return colours + (alpha ? 1 : 0); }
    uint32_t Format(Sample sample, bool premultiplied) const {
        static constexpr uint32_t grey[3] = {QV2_PIXEL_GREY8, QV2_PIXEL_GREY16, QV2_PIXEL_GREY_F32};
        static constexpr uint32_t rgb[3] = {QV2_PIXEL_RGB8, QV2_PIXEL_RGB16, QV2_PIXEL_RGB_F32};
        static constexpr uint32_t rgba[3] = {QV2_PIXEL_RGBA8, QV2_PIXEL_RGBA16, QV2_PIXEL_RGBA_F32};
        static constexpr uint32_t cmyk[3] = {QV2_PIXEL_CMYK8, QV2_PIXEL_CMYK16, QV2_PIXEL_CMYK_F32};
        // The sample type is the index into the four tables, so their entries must stay in the
        // order of the enum: 8-bit, 16-bit, float.
        const size_t k = size_t(sample);
        const uint32_t format = colours == 1   ? grey[k]
                                : colours == 4 ? cmyk[k]
                                : alpha        ? rgba[k]
                                               : rgb[k];
        // The flag depends on this side's own alpha. A premultiplied RGBA input going to CMYK
        // therefore has it on the input format alone.
        return format | (alpha && premultiplied ? QV2_PIXEL_PREMULTIPLIED : 0u);
    }
};

// Below this many pixels per thread, starting a thread costs more than it saves.
constexpr size_t kPixelsPerThread = 32768;
// Rows of this many pixels for arrays that are lists of pixels rather than images.
constexpr size_t kRowPixels = 65536;

unsigned ThreadCount(py::handle threads, size_t pixels) {
    if (threads.is_none()) {
        // hardware_concurrency may return 0 when the number is unknown; the upper bound given to
        // clamp must not fall below the lower one, so it is raised to 1.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // On 8 cores, 100000 pixels give 100000 / 32768 = 3 threads, 20000 pixels give 0, raised
        // to 1, and a million pixels are held to 8.
        return unsigned(std::clamp<size_t>(pixels / kPixelsPerThread, 1, cores));
    }
    // An explicit number is taken as given within 1 to 1024, without regard to the cores or the
    // size of the array.
    return unsigned(IntegerIn(threads, 1, 1024, "threads"));
}

std::string DtypeName(const py::dtype &type) { return type.attr("name").cast<std::string>(); }

std::string ShapeText(const std::vector<py::ssize_t> &shape) {
    // Lets Python format the tuple, so messages show shapes as numpy users know them: "(480, 640,
    // 3)", and "(5,)" with its comma.
    py::tuple dimensions(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) dimensions[i] = py::int_(shape[i]);
    return py::str(dimensions).cast<std::string>();
}

std::string ShapeText(const py::array &array) {
    return ShapeText(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()));
}

// Pixels as the library walks them: `rows` rows of `width` pixels, `rowBytes` apart (negative
// for rows stored bottom-up), then `rest` pixels after the last row (a list of pixels that does
// not divide into rows).
struct Rows {
    size_t width = 0, rows = 0, rest = 0;
    ptrdiff_t rowBytes = 0;
};

// Rows of a C-contiguous run of `pixels` pixels of `pixelBytes` bytes.
Rows ContiguousRows(size_t pixels, size_t pixelBytes, size_t width) {
    // A width of 0 means a plain list of pixels, cut into rows of kRowPixels so that threads have
    // rows to share: 200000 pixels become 3 rows of 65536 and a rest of 3392. A list of 10 becomes
    // one row of 10. No pixels at all give width 0, and the tests on it avoid a division by zero.
    Rows r;
    r.width = width ? width : std::min(pixels, kRowPixels);
    r.rows = r.width ? pixels / r.width : 0;
    r.rest = r.width ? pixels - r.rows * r.width : 0;
    r.rowBytes = ptrdiff_t(r.width * pixelBytes);
    return r;
}

// Works in four stages: read the layout from the array, make the input walkable in rows, provide a
// packed output buffer, translate with the GIL released. Checks of the arguments come before the
// first pixel is written, so a refused call leaves `out` as it was.
py::object Call(const Transform &t, py::object input, py::object out, py::object threads,
                bool premultiplied) {
    const std::shared_ptr<TransformCore> core = t.Open();
    if (core->Bits() == 0)
        Raise(Failure{
            QV2_ERR_INVALID_ARG,
            "cannot translate through " + core->chain + ": its object is of an unknown kind",
            true});
    py::module_ np = py::module_::import("numpy");
    // Leaves an array as it is and makes one from a list. A list of Python ints becomes a wide
    // integer dtype and is refused below, while a list of floats is taken as float32.
    py::array array = np.attr("asarray")(input);
    Sample sample;
    const py::dtype given = array.dtype();
    if (given.kind() == 'f') {
        sample = Sample::F32;  // float16 and float64 are taken as float32
    } else if (!SampleOf(given, sample)) {
        RaiseInvalid("the samples are uint8, uint16 or float (0 to 1), not " + DtypeName(given));
    }

    // The input's layout from its last axis: the transform's channels, those and alpha, or one
    // grey channel; without any of these an array of grey values (for a transform whose input
    // is RGB or grey, which a grey value enters as three equal channels).
    const unsigned ic = core->inputChannels, oc = core->outputChannels;
    const bool greyIn =
        ic == 3 && (core->inputSpace == kSpaceRgb || core->inputSpace == kSpaceGrey);
    // An array without dimensions gets 0 here and ends in the error branch, since the layouts
    // below need at least one axis.
    const py::ssize_t last = array.ndim() ? array.shape(array.ndim() - 1) : 0;
    Side in;
    bool channelAxis = true;
    // An exact match with the channel count goes first, and that settles ambiguous shapes. For an
    // RGB transform, shape (10, 3) is ten RGB pixels, not a 10 by 3 grey image; for a CMYK
    // transform, a last axis of 4 is the four inks, not colour with alpha.
    if (array.ndim() >= 1 && size_t(last) == ic) {
        in.colours = ic;
    } else if (array.ndim() >= 1 && ic == 3 && last == 4) {
        in.colours = 3;
        in.alpha = true;
    } else if (greyIn && array.ndim() >= 1) {
        in.colours = 1;
        // Shape (480, 640, 1) has a channel axis to remove, (480, 640) has none and is 480 by 640
        // grey values, and (1,) is a single grey value.
        channelAxis = last == 1 && array.ndim() >= 2;
    } else {
        RaiseInvalid("the samples' last axis must hold " + std::to_string(ic) +
                     " channels (shape (..., " + std::to_string(ic) + ")" +
                     (ic == 3 ? std::string(", or 4 with alpha") : std::string()) +
                     "), not shape " + ShapeText(array));
    }
    Side outSide;
    // The conditional covers the whole "or": either sign of a grey destination gives one channel,
    // otherwise the transform's own count applies.
    outSide.colours = core->outputSpace == kSpaceGrey || core->greyOut ? 1 : oc;
    // Alpha needs an input that has it and a three-colour output to carry it; for grey and
    // four-channel outputs it is dropped.
    outSide.alpha = in.alpha && outSide.colours == 3;

    std::vector<py::ssize_t> pixelShape(array.shape(), array.shape() + array.ndim());
    if (channelAxis) pixelShape.pop_back();
    // Starts at 1 so that shape (3,), with no axes left once the channels are removed, counts as
    // one pixel. An axis of length 0 makes the product 0.
    size_t pixels = 1;
    for (py::ssize_t n : pixelShape) pixels *= size_t(n);
    std::vector<py::ssize_t> shape = pixelShape;
    // Grey values without a channel axis stay without one when the output is grey: (480, 640)
    // gives (480, 640). With an RGB output the same input gives (480, 640, 3).
    if (channelAxis || outSide.colours != 1) shape.push_back(py::ssize_t(outSide.Stored()));

    // The input in place when its pixels lie in rows (any row step, bottom-up too), else a
    // contiguous copy in the machine's byte order.
    const size_t inPixelBytes = in.Stored() * SampleBytes(sample);
    const py::dtype inType = DtypeOf(sample);
    Rows inRows;
    // Samples must be adjacent within a pixel and pixels within a row; the step between rows is
    // free. A uint8 RGB image 640 wide has steps (1920, 3, 1), and flipped upside down (-1920, 3,
    // 1): both are read in place. Taking every second column makes the pixel step 6, so that view
    // is copied.
    const bool rowsInPlace = pixelShape.size() == 2 && inType.equal(given) &&
                             array.strides(channelAxis ? 2 : 1) ==
                                 py::ssize_t(channelAxis ? SampleBytes(sample) : inPixelBytes) &&
                             (!channelAxis || array.strides(1) == py::ssize_t(inPixelBytes));
    if (rowsInPlace) {
        inRows.width = size_t(pixelShape[1]);
        inRows.rows = size_t(pixelShape[0]);
        // For a bottom-up view this is negative, which agrees with array.data(): it points at the
        // view's first row, the one highest in memory.
        inRows.rowBytes = array.strides(0);
    } else {
        // numpy returns the same array when it is already packed and of this dtype, so a packed
        // list of pixels costs no copy. Strided, byte-swapped, float16 and float64 inputs are
        // converted here.
        array = np.attr("ascontiguousarray")(array, inType);
        // With two or more pixel axes the last one is the width and the others merge into rows:
        // (2, 480, 640) gives 960 rows of 640. With a single axis, 0 asks for the default row
        // length.
        inRows = ContiguousRows(pixels, inPixelBytes,
                                pixelShape.size() >= 2 ? size_t(pixelShape.back()) : 0);
    }
    // The library takes width and row count as 32-bit numbers, so larger ones are refused before
    // the casts below could cut them down.
    if (inRows.width > UINT32_MAX || inRows.rows > UINT32_MAX)
        RaiseInvalid("an image of " + ShapeText(pixelShape) + " pixels is too large");

    // Starts as the input's type after conversion, so a float64 array gives a float32 result. A
    // given `out` replaces it with its own type.
    Sample outSample = sample;
    py::array result;
    bool copyBack = false;
    if (out.is_none()) {
        result = py::array(DtypeOf(outSample), shape);
    } else {
        if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy array");
        py::array target = py::reinterpret_borrow<py::array>(out);
        const py::dtype outType = target.dtype();
        if (!SampleOf(outType, outSample))
            RaiseInvalid("out must hold uint8, uint16 or float32 samples, not " +
                         DtypeName(outType));
        const std::vector<py::ssize_t> outShape(target.shape(), target.shape() + target.ndim());
        // The shape must match exactly, without numpy's broadcasting, because the library writes
        // pixels straight into this memory.
        if (outShape != shape)
            RaiseInvalid("out must have shape " + ShapeText(shape) + ", not " + ShapeText(target));
        if (!target.writeable()) RaiseInvalid("out is read-only");
        // The library writes packed rows in native byte order. A strided or byte-swapped `out`
        // cannot take that, so a temporary array receives the pixels and numpy copies them over at
        // the end.
        const bool direct =
            (target.flags() & py::array::c_style) && outType.equal(DtypeOf(outSample));
        if (direct) {
            result = target;
        } else {
            result = py::array(DtypeOf(outSample), shape);
            copyBack = true;
        }
        // The library allows the output to be the input buffer itself when a pixel takes as
        // many bytes on both sides; any other overlap would overwrite pixels before they are
        // read, so such an input is copied first.
        const size_t outPixelBytes = outSide.Stored() * SampleBytes(outSample);
        // may_share_memory compares the bounds of the two buffers, so it can ask for a copy that
        // was not strictly needed but does not miss an overlap. A packed list of uint8 RGB pixels
        // may be its own output with 3 bytes on both sides. An input read through its own row step
        // is copied whenever the buffers may overlap. A temporary result is new memory and skips
        // the test.
        if (direct && np.attr("may_share_memory")(array, result).cast<bool>() &&
            !(array.data() == result.data() && inPixelBytes == outPixelBytes && !rowsInPlace)) {
            array = np.attr("array")(array, inType, py::arg("copy") = true);
            // The view's row step belonged to the old memory, so the rows are laid out anew with
            // the same width. An input that was packed already keeps its row description.
            if (rowsInPlace) inRows = ContiguousRows(pixels, inPixelBytes, inRows.width);
        }
    }
    const size_t outPixelBytes = outSide.Stored() * SampleBytes(outSample);
    const ptrdiff_t outRowBytes = ptrdiff_t(inRows.width * outPixelBytes);
    // Must come before the GIL is released, as it reads a Python object and may raise.
    const unsigned threadCount = ThreadCount(threads, pixels);
    const uint32_t inFormat = in.Format(sample, premultiplied);
    const uint32_t outFormat = outSide.Format(outSample, premultiplied);

    // Taken after the last point where `array` or `result` can be replaced; these locals keep both
    // buffers alive while the GIL is released.
    const auto *source = static_cast<const uint8_t *>(array.data());
    auto *destination = static_cast<uint8_t *>(result.mutable_data());
    bool ok = true;
    // An empty array skips the library and comes back as an empty result with the right shape and
    // dtype.
    if (pixels > 0) {
        py::gil_scoped_release released;
        QV2ResetErrorCode();
        if (inRows.rows > 0)
            ok = QV2TranslateImage(core->handle, source, inFormat, inRows.rowBytes, destination,
                                   outFormat, outRowBytes, uint32_t(inRows.width),
                                   uint32_t(inRows.rows), threadCount) != 0;
        // The rest arises just for packed lists, so the row step is positive and the offset is
        // simple: for 200000 uint8 RGB pixels it starts at byte 3 * 196608 = 589824. It is passed
        // as a single row, which cannot be split, hence one thread. A failure in the first call
        // skips it.
        if (ok && inRows.rest > 0)
            ok = QV2TranslateImage(core->handle, source + inRows.rows * size_t(inRows.rowBytes),
                                   inFormat, ptrdiff_t(inRows.rest * inPixelBytes),
                                   destination + inRows.rows * size_t(outRowBytes), outFormat,
                                   ptrdiff_t(inRows.rest * outPixelBytes), uint32_t(inRows.rest), 1,
                                   1) != 0;
    }
    // Outside the block, so the GIL is held again. The thread is the same one, and its error code
    // still belongs to the failed call.
    if (!ok) Raise(LibraryFailure("cannot translate through " + core->chain));
    if (copyBack) {
        // Assigns out[...] = result, leaving strides and byte order to numpy. It runs after
        // success alone, so a failed translation leaves such an `out` unchanged.
        out.attr("__setitem__")(py::ellipsis(), result);
        return out;
    }
    // In the direct case this is the caller's own `out` object, so with `out` given the call
    // returns it either way.
    return result;
}

// Groups kinds by how they are evaluated, where Bits groups them by width; a kind added to the
// library needs an entry in both.
const char *RouteName(uint32_t kind) {
    switch (kind) {
        case QV2_KIND_LUT8:
        case QV2_KIND_LUT16:
            return "lut";
        case QV2_KIND_MATRIX8:
        case QV2_KIND_MATRIX16:
            return "matrix";
        default:
            return "unknown";
    }
}

}  // namespace

// Registers the Python class. Argument defaults are set here rather than in Build and Call, so the
// docstrings have to be kept in step with them.
void BindTransform(py::module_ &m) {
    py::class_<Transform> cls(m, "Transform", R"(A colour transform through a chain of profiles.

Transform(profiles, intent="perceptual", bits=8, route="auto", precision="precise", bpc=False)
builds one from profiles (qv2.Profile objects, file names, "builtin:NAME", bytes or Pillow
ImageCmsProfile objects), source first. intent is a name ("perceptual", "relative",
"saturation", "absolute"), a number 0 to 3, or a list with one per profile. bits is 8 (uint8
samples) or 16 (uint16 samples); route "auto" takes the matrix-shaper route when the profiles
allow it and lookup tables otherwise, "lut" and "matrix" force one. precision "precise" builds
the library's precise transforms (finer grids, rounded 8-bit reductions); "classic" the classic
objects, bit for bit. bpc=True adds black-point compensation.

Calling the transform translates a numpy array of shape (..., channels); see __call__.)");

    cls.def(py::init(&Build), py::arg("profiles"), py::arg("intent") = "perceptual",
            py::arg("bits") = 8, py::arg("route") = "auto", py::arg("precision") = "precise",
            py::arg("bpc") = false);
    cls.def_static("load", &Load, py::arg("source"),
                   "Loads a transform saved with save() (a file name) or to_bytes() (bytes).");
    // `out` and `threads` default to None, which Call reads as "allocate the result" and "choose
    // the number of threads".
    cls.def("__call__", &Call, py::arg("array"), py::arg("out") = py::none(),
            py::arg("threads") = py::none(), py::arg("premultiplied") = false,
            R"(Translates the pixels of a numpy array through QV2TranslateImage.

The array's last axis holds the transform's input channels (..., input_channels), those and
alpha (..., 4) for a 3-channel input, or one grey channel (..., 1); an array whose last axis
is none of these is an array of grey values (for transforms whose input is RGB or grey, which
grey enters as three equal channels). Samples are uint8, uint16 or floats from 0 to 1
(float32; other floats are converted to it), whatever the transform's own depth: an 8-bit
transform rounds 16-bit samples, floats go through the 16-bit kernels. The result has the
input's sample type, or that of `out`; its last axis holds the output channels, with alpha
carried over to a 3-channel output (dropped for CMYK), or one grey channel for a grey
destination. premultiplied=True takes and gives colours multiplied by alpha. Rows of an
image (height, width, channels) are read in place whatever their step (bottom-up views too);
other arrays are copied when they are not contiguous. `out` (that shape, any of the three
sample types) may be the input array itself when a pixel takes as many bytes on both sides.
The GIL is released while the pixels are translated, and the rows are split across `threads`
threads started by the library (default: one per core, at most one per 32768 pixels). One
transform may be used from several threads at once.)");
    cls.def("save", &Save, py::arg("path"),
            "Saves the transform as a transform file (written to a temporary file, then renamed).");
    cls.def("to_bytes", &ToBytes, "The transform file's bytes.");
    cls.def("device_link", &DeviceLink, py::arg("path"), py::arg("kind") = "mft2",
            R"(Writes the transform as an ICC device-link profile whose A2B0 table is of type
"mft2" (16-bit entries) or "mft1" (8-bit entries, 8-bit transforms only).)");
    cls.def("hardware_table", &HardwareTable, py::arg("path") = py::none(),
            R"(The transform as a hardware lookup table ('HLUT': 3 inputs, 4 outputs, a 17-point
grid, 8-bit entries), written to `path`, or returned as bytes when no path is given. Needs an
8-bit transform with 3 inputs and at most 4 outputs (missing outputs are zero); the
transform itself is not changed.)");
    // Gives up this object's share. A translation running in another thread holds its own, so the
    // handle is deleted when that call ends.
    cls.def(
        "close", [](Transform &t) { t.core.reset(); },
        "Deletes the transform; further use raises qv2.ClosedError. Closing twice is harmless.");
    cls.def("__enter__", [](Transform &t) -> Transform & { return t; });
    // Returns None, so an exception from the with block is not swallowed.
    cls.def("__exit__", [](Transform &t, py::args) { t.core.reset(); });
    cls.def_property_readonly(
        "closed", [](const Transform &t) { return !t.core; }, "True once the transform is closed.");
    cls.def_property_readonly(
        "input_channels", [](const Transform &t) { return t.Open()->inputChannels; },
        "Samples per input pixel.");
    cls.def_property_readonly(
        "output_channels", [](const Transform &t) { return t.Open()->outputChannels; },
        "Samples per output pixel.");
    cls.def_property_readonly(
        "input_colour_space",
        [](const Transform &t) { return SignatureText(t.Open()->inputSpace); },
        "Input colour space signature, e.g. \"RGB\".");
    cls.def_property_readonly(
        "output_colour_space",
        [](const Transform &t) { return SignatureText(t.Open()->outputSpace); },
        "Output colour space signature, e.g. \"CMYK\".");
    cls.def_property_readonly(
        "bits", [](const Transform &t) { return t.Open()->Bits(); },
        "8 or 16: the sample width it translates (0 for an object of unknown kind).");
    cls.def_property_readonly(
        "route", [](const Transform &t) { return RouteName(t.Open()->kind); },
        "\"lut\" or \"matrix\": how the transform is evaluated.");
    cls.def_property_readonly(
        "size", [](const Transform &t) { return t.Open()->size; },
        "Size of the transform object (and of its transform file) in bytes.");
    cls.def_property_readonly(
        "chain", [](const Transform &t) { return t.Open()->chain; },
        "The names of the profiles it was built from.");
    cls.def("__repr__", [](const Transform &t) {
        // Checked without Open, so that showing a closed transform in a debugger or a log does not
        // raise.
        if (!t.core) return std::string("<qv2.Transform closed>");
        const TransformCore &c = *t.core;
        return "<qv2.Transform " + c.chain + ": " + SignatureText(c.inputSpace) + " -> " +
               SignatureText(c.outputSpace) + ", " + std::to_string(c.Bits()) + "-bit " +
               RouteName(c.kind) + ">";
    });
    // Pickled as its transform file, so that it can be sent to other processes.
    cls.def(py::pickle(
        [](const Transform &t) {
            // ToBytes goes through Open, so pickling a closed transform raises ClosedError before
            // the core is used on the next line.
            py::bytes image = ToBytes(t);
            return py::make_tuple(image, t.core->chain, t.core->greyOut);
        },
        [](py::tuple state) {
            if (state.size() != 3) RaiseInvalid("not a pickled qv2.Transform");
            // Goes through the same size checks as Transform.load with bytes.
            Transform t = LoadBytes(BytesOf(state[0]));
            // LoadBytes names the chain "<bytes>" and knows nothing of the profiles. Both values
            // are therefore restored from the state; without greyOut, a transform to a grey
            // profile could return a different number of channels after unpickling.
            t.core->chain = state[1].cast<std::string>();
            t.core->greyOut = state[2].cast<bool>();
            return t;
        }));
}

}  // namespace qv2py
