// What the bindings share: the lock that serialises calls into the library, failures raised as
// the package's exception classes, file names, and the few internal operations the C interface
// does not offer.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv2/api.h"

namespace qv2py {

namespace py = pybind11;

// The library keeps process-wide state (its error code, the lists of handles) without a guard,
// so every call except a translation holds this lock. Translations only read their transform
// and run unlocked, side by side. Recursive, so that a handle released while the lock is held
// (its owner's last reference dropped inside a locked section) cannot deadlock.
std::recursive_mutex &LibraryLock();

// Runs f with the GIL released and the library lock held. f must not touch Python objects.
template <typename F>
auto Locked(F &&f) {
    py::gil_scoped_release released;
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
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
uint32_t ReadBE32(const std::vector<uint8_t> &bytes, size_t offset);

// The profile's ICC image as the library writes it; empty when it cannot be made. Lock held.
std::vector<uint8_t> SerializeProfile(ProfileHandle profile);
// Loads every tag, as the support query expects; false on failure. Lock held.
bool LoadAllTags(ProfileHandle profile);
// The kind of the handle's transform object: 2 wl08, 3 wl16, 4 wm08, 5 wm16, 0 unknown.
uint32_t TransformKindOf(TransformHandle transform);

}  // namespace qv2py
