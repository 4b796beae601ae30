/*
 * Turns library codes and bad arguments into Python exceptions, and converts Python values to C++
 * ones and back. Every failure raised with a message ends in RaiseMade, which gets the exception
 * object from a function in qv2.errors, so the choice of class stays in Python. Apart from
 * LibraryFailure and ProfileBytes, the functions here use Python objects or raise through them, so
 * they need the GIL.
 */
#include "module_support.h"

namespace qv2py {

// Call this straight after the failing call, before another library call can replace the code.
Failure LibraryFailure(const std::string &what) { return Failure{QV2GetLastError(), what, true}; }

namespace {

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
    // A NUL inside the name would end it early once it is passed on as a C string.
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
        // Unprintable bytes become '?', so 0x4C616200 gives "Lab?" while 0x4C616220 gives "Lab".
        text += (c >= 32 && c < 127) ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Python's bool is a subclass of int, so True would otherwise pass as 1.
bool IsInteger(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

int64_t IntegerIn(py::handle value, int64_t low, int64_t high, const std::string &what) {
    if (!IsInteger(value))
        RaiseInvalid(what + " is an int, not " + std::string(Py_TYPE(value.ptr())->tp_name));
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is also a legitimate value; only a pending Python error makes it a failure. An int too
    // large for long long sets overflow instead and gets the range message.
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || number < low || number > high)
        RaiseInvalid(what + " is from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not " + py::repr(value).cast<std::string>());
    return number;
}

std::vector<uint8_t> ProfileBytes(ProfileHandle profile) {
    uint32_t size = 0;
    if (!QV2GetProfileBytes(profile, nullptr, &size)) return {};
    std::vector<uint8_t> bytes(size);
    if (!QV2GetProfileBytes(profile, bytes.data(), &size)) return {};
    // The second call stores the size it used, which may be below the size first asked for.
    bytes.resize(size);
    return bytes;
}

}  // namespace qv2py
