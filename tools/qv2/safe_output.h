// Outputs that never destroy data: each is written under a temporary name beside its target and
// renamed over the target only once complete. A failure, Ctrl-C or kill removes the temporary
// and leaves an existing target as it was.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace qv2tool {

// Removes every registered temporary on SIGINT, SIGTERM and SIGHUP, then dies of the signal.
void InstallSignalCleanup();

// Throws ToolError when `path` cannot serve as an input file: missing, or a folder.
void CheckInputFile(const std::string &path);

class SafeOutput {
  public:
    enum class Temporary {
        Create,   // made here (empty, exclusively) for the tool's own writers
        NameOnly  // a fresh name only: the library's savers create the file themselves
    };

    // Refuses a target that is a folder or the same file as one of `inputs` (by device and
    // inode, whatever the names or links), before anything is written.
    SafeOutput(const std::string &target, const std::vector<std::string> &inputs,
               Temporary kind = Temporary::Create);
    ~SafeOutput();  // removes the temporary unless committed
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    const std::string &path() const { return temp_; }      // where to write
    const std::string &target() const { return target_; }  // as the user named it
    // Moves the finished temporary over the target; throws ToolError on failure.
    void commit();

  private:
    std::string target_, resolved_, temp_;
    int slot_ = -1;
    bool replacing_ = false;
    bool committed_ = false;
};

// Holds back SIGINT, SIGTERM and SIGHUP while it lives (around a library call that creates its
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
