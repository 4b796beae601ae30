// qv2.Transform: a transform built from a chain of profiles or loaded from a transform file,
// applied to numpy arrays, saved, and exported as a device link or a hardware table.
#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "bindings.h"

namespace qv2py {

TransformCore::~TransformCore() {
    if (handle != nullptr) QV2DeleteTransform(handle);
}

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

const std::shared_ptr<TransformCore> &Transform::Open() const {
    if (!core) RaiseClosed("the transform");
    return core;
}

namespace {

// Wraps a new handle; the core owns it from here on.
std::shared_ptr<TransformCore> Adopt(TransformHandle handle, std::string chain) {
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

std::vector<uint32_t> IntentsOf(py::handle intent, size_t count) {
    if (PyUnicode_Check(intent.ptr()) || PyLong_Check(intent.ptr()))
        return std::vector<uint32_t>(count, IntentOf(intent));  // a bool is refused there
    if (!PySequence_Check(intent.ptr()))
        RaiseInvalid("intent is a name, a number or a sequence of them, one per profile");
    py::sequence intents = py::reinterpret_borrow<py::sequence>(intent);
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
    const long long bits =
        IsInteger(bitsObject) ? PyLong_AsLongLongAndOverflow(bitsObject.ptr(), &overflow) : -1;
    if (overflow || (bits != 8 && bits != 16))
        RaiseInvalid("bits is 8 or 16, not " + py::repr(bitsObject).cast<std::string>());
    const bool wide = bits == 16;
    int32_t mode;
    if (route == "auto")
        mode = wide ? QV2_BUILD_AUTO16 : QV2_BUILD_AUTO8;
    else if (route == "lut")
        mode = wide ? QV2_BUILD_LUT16 : QV2_BUILD_LUT8;
    else if (route == "matrix")
        mode = wide ? QV2_BUILD_MATRIX16 : QV2_BUILD_MATRIX8;
    else
        RaiseInvalid("route is \"auto\", \"lut\" or \"matrix\", not \"" + route + "\"");
    if (precision == "precise")
        mode |= int32_t(QV2_BUILD_PRECISE);
    else if (precision != "spec")
        RaiseInvalid("precision is \"precise\" or \"spec\", not \"" + precision + "\"");
    if (bpc) mode |= int32_t(QV2_BUILD_BPC);
    return mode;
}

Transform Build(py::object profiles, py::object intent, py::object bits, const std::string &route,
                const std::string &precision, bool bpc) {
    const int32_t mode = BuildMode(bits, route, precision, bpc);
    std::vector<std::shared_ptr<ProfileCore>> chain;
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
    for (const auto &profile : chain) names += (names.empty() ? "" : " -> ") + profile->name;

    std::shared_ptr<TransformCore> core;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        std::vector<ProfileHandle> handles;
        for (const auto &profile : chain) handles.push_back(profile->handle);
        QV2ResetErrorCode();
        TransformHandle handle =
            QV2CreateTransform(handles.data(), uint32_t(handles.size()), intents.data(),
                               uint32_t(intents.size()), nullptr, 0, mode);
        if (handle == nullptr) return LibraryFailure("cannot build the transform " + names);
        core = Adopt(handle, names);
        return std::nullopt;
    });
    if (failure) Raise(*failure);
    return Transform{core};
}

// A transform image from bytes; its size field must lie within what the caller holds, since
// the library trusts that field for a memory image.
Transform LoadBytes(const std::vector<uint8_t> &image) {
    const std::string what = "cannot load the transform from bytes";
    const uint32_t declared = image.size() < 8
                                  ? 0
                                  : uint32_t(image[4]) << 24 | uint32_t(image[5]) << 16 |
                                        uint32_t(image[6]) << 8 | image[7];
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
    std::vector<uint8_t> image(core.size);
    if (core.size == 0 ||
        !QV2SaveTransform(core.handle, QV2_SOURCE_MEMORY, image.data(), core.size))
        return {};
    return image;
}

py::bytes ToBytes(const Transform &t) {
    std::shared_ptr<TransformCore> core = t.Open();
    std::vector<uint8_t> image;
    std::optional<Failure> failure = Released([&]() -> std::optional<Failure> {
        QV2ResetErrorCode();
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
        const std::vector<uint8_t> image = ImageOf(*core);
        if (image.empty()) return LibraryFailure(what);
        TransformHandle copy = QV2LoadTransform(QV2_SOURCE_MEMORY, image.data());
        if (copy == nullptr) return LibraryFailure(what);
        bool ok = QV2ExpandTransform(copy, 3, 4) != 0;
        if (ok && toFile) {
            ok = QV2SaveTransformToHW(copy, QV2_SOURCE_FILE, const_cast<char *>(name.c_str()), 0,
                                      QV2_BYTE_ORDER_BIG_ENDIAN) != 0;
        } else if (ok) {
            table.resize(QV2GetHWSize(copy));
            ok = !table.empty() &&
                 QV2SaveTransformToHW(copy, QV2_SOURCE_MEMORY, table.data(), uint32_t(table.size()),
                                      QV2_BYTE_ORDER_BIG_ENDIAN) != 0;
        }
        std::optional<Failure> result;
        if (!ok) result = LibraryFailure(what);
        QV2DeleteTransform(copy);
        return result;
    });
    if (failure) Raise(*failure);
    if (toFile) return py::none();
    return py::bytes(reinterpret_cast<const char *>(table.data()), table.size());
}

// Below this many pixels per thread, starting a thread costs more than it saves.
constexpr size_t kPixelsPerThread = 32768;
// The library takes a 32-bit pixel count; each call gets at most this many.
constexpr size_t kPixelsPerCall = size_t(1) << 24;

template <typename T>
bool TranslateRange(TransformHandle handle, const T *in, T *out, size_t pixels,
                    unsigned inputChannels, unsigned outputChannels) {
    while (pixels > 0) {
        const size_t n = std::min(pixels, kPixelsPerCall);
        uint32_t ok;
        if constexpr (sizeof(T) == 1)
            ok = QV2TranslateColors8(handle, in, uint32_t(n), out);
        else
            ok = QV2TranslateColors16(handle, in, uint32_t(n), out);
        if (!ok) return false;
        in += n * inputChannels;
        out += n * outputChannels;
        pixels -= n;
    }
    return true;
}

// Splits the pixels into one contiguous range per thread; the calling thread takes the first.
template <typename T>
bool TranslateParallel(const TransformCore &core, const T *in, T *out, size_t pixels,
                       unsigned threads) {
    const unsigned ic = core.inputChannels, oc = core.outputChannels;
    if (threads <= 1 || pixels < 2) return TranslateRange(core.handle, in, out, pixels, ic, oc);
    threads = unsigned(std::min<size_t>(threads, pixels));
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    const size_t share = pixels / threads, rest = pixels % threads;
    size_t first = 0;
    std::vector<std::pair<size_t, size_t>> ranges;
    for (unsigned i = 0; i < threads; ++i) {
        const size_t count = share + (i < rest ? 1 : 0);
        ranges.emplace_back(first, count);
        first += count;
    }
    auto run = [&](std::pair<size_t, size_t> range) {
        if (!TranslateRange(core.handle, in + range.first * ic, out + range.first * oc,
                            range.second, ic, oc))
            ok = false;
    };
    for (size_t i = 1; i < ranges.size(); ++i) {
        try {
            workers.emplace_back(run, ranges[i]);
        } catch (const std::system_error &) {
            run(ranges[i]);  // no thread to be had: this one does the work
        }
    }
    run(ranges[0]);
    for (std::thread &worker : workers) worker.join();
    return ok;
}

unsigned ThreadCount(py::handle threads, size_t pixels) {
    if (threads.is_none()) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        return unsigned(std::clamp<size_t>(pixels / kPixelsPerThread, 1, cores));
    }
    return unsigned(IntegerIn(threads, 1, 1024, "threads"));
}

std::string DtypeName(const py::dtype &type) { return type.attr("name").cast<std::string>(); }

std::string ShapeText(const std::vector<py::ssize_t> &shape) {
    py::tuple dimensions(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) dimensions[i] = py::int_(shape[i]);
    return py::str(dimensions).cast<std::string>();
}

std::string ShapeText(const py::array &array) {
    return ShapeText(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()));
}

py::object Call(const Transform &t, py::object input, py::object out, py::object threads) {
    const std::shared_ptr<TransformCore> core = t.Open();
    const unsigned bits = core->Bits();
    if (bits == 0)
        Raise(Failure{
            QV2_ERR_INVALID_ARG,
            "cannot translate through " + core->chain + ": its object is of an unknown kind",
            true});
    py::module_ np = py::module_::import("numpy");
    const py::dtype want = bits == 8 ? py::dtype::of<uint8_t>() : py::dtype::of<uint16_t>();
    const char *wantName = bits == 8 ? "uint8" : "uint16";

    py::array array = np.attr("asarray")(input);
    const py::dtype given = array.dtype();
    if (given.kind() != 'u' || size_t(given.itemsize()) != bits / 8)
        RaiseInvalid("this " + std::to_string(bits) + "-bit transform takes " + wantName +
                     " samples, not " + DtypeName(given));
    const unsigned ic = core->inputChannels, oc = core->outputChannels;
    if (array.ndim() < 1 || size_t(array.shape(array.ndim() - 1)) != ic)
        RaiseInvalid("the samples' last axis must hold " + std::to_string(ic) +
                     " channels (shape (..., " + std::to_string(ic) + ")), not shape " +
                     ShapeText(array));
    // Contiguous, in the machine's byte order: a copy only when the array is neither.
    array = np.attr("ascontiguousarray")(array, want);
    const size_t pixels = size_t(array.size()) / ic;

    std::vector<py::ssize_t> shape(array.shape(), array.shape() + array.ndim());
    shape.back() = oc;
    py::array result;
    bool copyBack = false;
    if (out.is_none()) {
        result = py::array(want, shape);
    } else {
        if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy array");
        py::array target = py::reinterpret_borrow<py::array>(out);
        const py::dtype outType = target.dtype();
        if (outType.kind() != 'u' || size_t(outType.itemsize()) != bits / 8)
            RaiseInvalid(std::string("out must hold ") + wantName + " samples, not " +
                         DtypeName(outType));
        const std::vector<py::ssize_t> outShape(target.shape(), target.shape() + target.ndim());
        if (outShape != shape)
            RaiseInvalid("out must have shape " + ShapeText(shape) + ", not " + ShapeText(target));
        if (!target.writeable()) RaiseInvalid("out is read-only");
        const bool direct = (target.flags() & py::array::c_style) && outType.equal(want);
        if (direct) {
            result = target;
        } else {
            result = py::array(want, shape);
            copyBack = true;
        }
        // The library allows the output to be the input buffer itself; any other overlap would
        // overwrite pixels before they are read, so such an input is copied first.
        if (direct && np.attr("may_share_memory")(array, result).cast<bool>() &&
            !(array.data() == result.data() && ic == oc))
            array = np.attr("array")(array, want, py::arg("copy") = true);
    }
    const unsigned threadCount = ThreadCount(threads, pixels);

    const void *source = array.data();
    void *destination = result.mutable_data();
    bool ok;
    {
        py::gil_scoped_release released;
        if (bits == 8)
            ok = TranslateParallel(*core, static_cast<const uint8_t *>(source),
                                   static_cast<uint8_t *>(destination), pixels, threadCount);
        else
            ok = TranslateParallel(*core, static_cast<const uint16_t *>(source),
                                   static_cast<uint16_t *>(destination), pixels, threadCount);
    }
    if (!ok) Raise(Failure{QV2GetLastError(), "cannot translate through " + core->chain, true});
    if (copyBack) {
        out.attr("__setitem__")(py::ellipsis(), result);
        return out;
    }
    return result;
}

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

void BindTransform(py::module_ &m) {
    py::class_<Transform> cls(m, "Transform", R"(A colour transform through a chain of profiles.

Transform(profiles, intent="perceptual", bits=8, route="auto", precision="precise", bpc=False)
builds one from profiles (qv2.Profile objects, file names, "builtin:NAME", bytes or Pillow
ImageCmsProfile objects), source first. intent is a name ("perceptual", "relative",
"saturation", "absolute"), a number 0 to 3, or a list with one per profile. bits is 8 (uint8
samples) or 16 (uint16 samples); route "auto" takes the matrix-shaper route when the profiles
allow it and lookup tables otherwise, "lut" and "matrix" force one. precision "precise" builds
the library's precise transforms (finer grids, rounded 8-bit reductions); "spec" the classic
objects, bit for bit. bpc=True adds black-point compensation.

Calling the transform translates a numpy array of shape (..., channels); see __call__.)");

    cls.def(py::init(&Build), py::arg("profiles"), py::arg("intent") = "perceptual",
            py::arg("bits") = 8, py::arg("route") = "auto", py::arg("precision") = "precise",
            py::arg("bpc") = false);
    cls.def_static("load", &Load, py::arg("source"),
                   "Loads a transform saved with save() (a file name) or to_bytes() (bytes).");
    cls.def("__call__", &Call, py::arg("array"), py::arg("out") = py::none(),
            py::arg("threads") = py::none(),
            R"(Translates the pixels of a numpy array of shape (..., input_channels).

The samples are uint8 for an 8-bit transform and uint16 for a 16-bit one; any strides are
accepted (a non-contiguous array is copied first). Returns an array of shape
(..., output_channels), or fills `out` (same dtype, that shape) and returns it; `out` may be
the input array itself when the channel counts are equal. The GIL is released while the
pixels are translated, and large arrays are split across `threads` threads (default: one per
core, at most one per 32768 pixels). One transform may be used from several threads at once.)");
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
    cls.def(
        "close", [](Transform &t) { t.core.reset(); },
        "Deletes the transform; further use raises qv2.ClosedError. Closing twice is harmless.");
    cls.def("__enter__", [](Transform &t) -> Transform & { return t; });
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
        if (!t.core) return std::string("<qv2.Transform closed>");
        const TransformCore &c = *t.core;
        return "<qv2.Transform " + c.chain + ": " + SignatureText(c.inputSpace) + " -> " +
               SignatureText(c.outputSpace) + ", " + std::to_string(c.Bits()) + "-bit " +
               RouteName(c.kind) + ">";
    });
    // Pickled as its transform file, so that it can be sent to other processes.
    cls.def(py::pickle(
        [](const Transform &t) {
            py::bytes image = ToBytes(t);
            return py::make_tuple(image, t.core->chain);
        },
        [](py::tuple state) {
            if (state.size() != 2) RaiseInvalid("not a pickled qv2.Transform");
            Transform t = LoadBytes(BytesOf(state[0]));
            t.core->chain = state[1].cast<std::string>();
            return t;
        }));
}

}  // namespace qv2py
