// "-" for standard input or output in single conversions. The image libraries read and write
// named files, so a stream goes through a temporary file that is unlinked as soon as it is made
// (its name is /proc/self/fd/N): nothing is left behind, whatever ends the process.
#pragma once

#include <string>

namespace qv2tool {

// Standard input copied into an unlinked temporary file, read through path().
class StandardInput {
  public:
    StandardInput();
    ~StandardInput();
    StandardInput(const StandardInput &) = delete;
    StandardInput &operator=(const StandardInput &) = delete;
    const std::string &path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// An unlinked temporary file written through path(); commit() copies it to standard output.
class StandardOutput {
  public:
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput &) = delete;
    StandardOutput &operator=(const StandardOutput &) = delete;
    const std::string &path() const { return path_; }
    void commit();

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace qv2tool
