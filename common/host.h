// The host layer: the only code that knows the operating system. Paths are
// given as the programs form them, DOS style; on a POSIX host every '\' in
// them becomes '/' before the path reaches the system, so a preview name
// "DIR\Bmp000.bmp" lands inside DIR. host_posix.cpp implements it for
// POSIX systems; a Windows host is one more file with the same functions.
#ifndef COMMON_HOST_H_
#define COMMON_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/reader.h"

namespace host {

// The bytes that end a directory part of a path on this host.
extern const std::string_view kPathSeparators;

// A file opened for reading raw bytes. Directories do not open.
class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  bool open(const std::string& path);
  uint64_t size() const override { return size_; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t n) override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Creates a directory; false when it could not be created, an existing one
// included.
bool make_directory(const std::string& path);

// True when something that is not a directory exists under path.
bool is_plain_file(const std::string& path);

// Output primitives for OutputFile. A target "can be written" when a plain
// open for writing would succeed: it does not exist yet, or it is a file
// this process may write.
bool can_write_target(const std::string& target);
// Creates a new empty file beside target (in the same directory) under a
// name that did not exist; returns its descriptor and fills temp_path, or
// returns -1.
int create_temp_beside(const std::string& target, std::string* temp_path);
bool write_all(int fd, const uint8_t* data, size_t n);
bool close_file(int fd);
// Puts from in the place of to, replacing to at once.
bool replace_file(const std::string& from, const std::string& to);
void remove_file(const std::string& path);

}  // namespace host

#endif  // COMMON_HOST_H_
