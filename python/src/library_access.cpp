/*
 * Carries failures out of library calls that ran without the GIL and turns them into Python
 * exceptions, and supplies the conversions and profile operations the bindings share. A section
 * run under LibraryLock records the library's code through LibraryFailure; once the GIL is held
 * again, Raise passes that record to qv2.errors, which builds the exception object.
 * SerializeProfile and LoadAllTags go past the C interface to the library's own structures, so
 * their callers must already hold the lock.
 */
#include "library_access.h"

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/transform_list.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"

namespace qv2py {

std::recursive_mutex &LibraryLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Call this before the lock is let go: the error code is process-wide, and another thread's
// failing call would replace it.
Failure LibraryFailure(const std::string &what) { return Failure{QV2GetLastError(), what, true}; }

namespace {

// The maker returns a finished exception object, so its class is read back from the object to set
// the Python error that error_already_set then picks up.
[[noreturn]] void RaiseMade(const char *maker, py::object first, const std::string &message) {
    py::object error = py::module_::import("qv2.errors").attr(maker)(first, message);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

}  // namespace

void Raise(const Failure &failure) {
    RaiseMade(failure.library ? "_from_library" : "_from_message", py::int_(failure.code),
              failure.what);
}

void RaiseInvalid(const std::string &message) {
    Raise(Failure{QV2_ERR_INVALID_ARG, message, false});
}

void RaiseClosed(const std::string &what) { RaiseMade("_closed", py::none(), what + " is closed"); }

std::string FileName(py::handle path) {
    py::object encoded = py::module_::import("os").attr("fsencode")(path);
    std::string name = encoded.cast<std::string>();
    if (name.empty() || name.find('\0') != std::string::npos)
        RaiseInvalid("a file name must be non-empty and contain no NUL character");
    return name;
}

bool IsBytesLike(py::handle object) {
    return PyBytes_Check(object.ptr()) || PyByteArray_Check(object.ptr()) ||
           PyMemoryView_Check(object.ptr());
}

std::vector<uint8_t> BytesOf(py::handle object) {
    py::object copy = py::reinterpret_steal<py::object>(PyBytes_FromObject(object.ptr()));
    if (!copy) throw py::error_already_set();
    const auto *data = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(copy.ptr()));
    return std::vector<uint8_t>(data, data + PyBytes_GET_SIZE(copy.ptr()));
}

std::string SignatureText(uint32_t signature) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((signature >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

uint32_t ReadBE32(const std::vector<uint8_t> &bytes, size_t offset) {
    // Testing the offset first keeps the subtraction from wrapping; a word that does not fit reads
    // as 0.
    if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 |
           uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

std::vector<uint8_t> SerializeProfile(ProfileHandle profile) {
    qv2::BlockGuard<qv2::u8> image(qv2::ProfileSerialize(qv2::ProfileOf(profile)));
    if (!image) return {};
    // The image carries its own length in its first four bytes.
    const qv2::u32 length = qv2::ReadBE32(image.get());
    return std::vector<uint8_t>(image.get(), image.get() + length);
}

bool LoadAllTags(ProfileHandle profile) {
    return qv2::ProfileLoadTags(profile, qv2::TAGS_ALL) != 0;
}

uint32_t TransformKindOf(TransformHandle transform) {
    if (transform == nullptr || transform->record == nullptr) return qv2::KIND_UNKNOWN;
    return transform->record->kind;
}

}  // namespace qv2py
