// Outputs that never destroy data: each is written to a temporary beside its target and put in
// place only once complete. On Linux the temporary is unnamed (O_TMPFILE) until then, so not
// even a SIGKILL leaves anything behind; elsewhere it has a name of its own, which a failure,
// Ctrl-C or termination removes. An existing target stays as it was until the new file
// replaces it in one step.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace qv2tool {

// Removes every named temporary on SIGINT, SIGTERM, SIGHUP and SIGXFSZ, then dies of the
// signal.
void InstallSignalCleanup();

// Throws ToolError when `path` cannot serve as an input file: missing, a folder, or anything
// else that is not a regular file (a FIFO, a device).
void CheckInputFile(const std::string &path);

class SafeOutput {
  public:
    enum class Temporary {
        Create,   // made here (empty, exclusively) for the tool's own writers
        NameOnly  // a fresh name only: the library's savers create the file themselves
    };

    // Refuses a target that is a folder, write-protected, or the same file as one of `inputs`
    // (by device and inode, whatever the names or links), before anything is written.
    SafeOutput(const std::string &target, const std::vector<std::string> &inputs,
               Temporary kind = Temporary::Create);
    ~SafeOutput();  // removes the temporary unless committed
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    // Where to write: a name of the temporary (for an unnamed one, its /proc/self/fd entry).
    const std::string &path() const { return temp_; }
    const std::string &target() const { return target_; }  // as the user named it
    // Moves the finished temporary over the target; throws ToolError on failure.
    void commit();

  private:
    std::string FreshName(const std::string &folder, bool create, int &slot) const;

    std::string target_, resolved_, temp_;
    int unnamed_ = -1;  // the descriptor of an unnamed temporary
    int slot_ = -1;
    bool replacing_ = false;
    bool committed_ = false;
};

// Holds back the signals above while it lives (around a library call that creates its
// own temporaries); a signal that came meanwhile is delivered when it ends.
class SignalHold {
  public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

  private:
    sigset_t previous_;
};

}  // namespace qv2tool
