// What the bindings share: failures raised as the package's exception classes, Python numbers
// read without overflow, file names and bytes. The module sees the library's public headers only.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv2/extensions.h"

namespace qv2py {

namespace py = pybind11;

// Runs f with the GIL released. f must not touch Python objects. The library needs no lock of
// the module's: any thread may call it, and each thread has its own error code.
template <typename F>
auto Released(F &&f) {
    py::gil_scoped_release released;
    return f();
}

// A failure found while the GIL was released, raised once it is held again. With `library`
// set the message gets the library's code in words ("bad file data (code 5)").
struct Failure {
    uint32_t code = 0;
    std::string what;
    bool library = true;
};

// The library's last error code after a reported failure, with what was being done.
Failure LibraryFailure(const std::string &what);

[[noreturn]] void Raise(const Failure &failure);
// InvalidArgumentError (code 11) with a message of its own.
[[noreturn]] void RaiseInvalid(const std::string &message);
// ClosedError: the object's handle has been released.
[[noreturn]] void RaiseClosed(const std::string &what);

// A file name from a str or os.PathLike, in the file system's encoding.
std::string FileName(py::handle path);
// True for the objects taken as data rather than as a file name.
bool IsBytesLike(py::handle object);
// A copy of the bytes of a bytes, bytearray or memoryview object.
std::vector<uint8_t> BytesOf(py::handle object);

// A signature as text without its trailing spaces: 'RGB ' gives "RGB".
std::string SignatureText(uint32_t signature);

// A Python int (not a bool) within [low, high], or InvalidArgumentError naming `what`: a value
// that does not fit 64 bits is refused as out of range, never as an overflow of the binding.
int64_t IntegerIn(py::handle value, int64_t low, int64_t high, const std::string &what);
// True for an int that is not a bool.
bool IsInteger(py::handle value);

// The profile's ICC bytes as the library writes them; empty when they cannot be made.
std::vector<uint8_t> ProfileBytes(ProfileHandle profile);

}  // namespace qv2py
