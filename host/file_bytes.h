// The whole of an input file in memory, for a reader that works on memory
// (the XML and JSON readers of Tiled's maps): mapped from the file where
// the system can, else read into memory of its own. A mapping costs no
// copy and no fresh pages to clear, which for a large map is most of what
// the run does. file_bytes_posix.cpp and file_bytes_win32.cpp hold the
// two hosts' ways of mapping, file_bytes.cpp the reading both fall back
// on.
//
// A mapped file that another program cuts short while it is mapped cannot
// be read past its new end: on POSIX systems the run then ends by SIGBUS,
// with its outputs still temporary files that the next run removes (an
// editor that saves by putting a new file in the old one's place, as
// Tiled does, leaves the mapped file whole); Windows does not let a
// mapped file be cut short.
#ifndef HOST_FILE_BYTES_H_
#define HOST_FILE_BYTES_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "host/host.h"

namespace host {

class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  // The whole of file, which stays open as long as this lives; false when
  // it could not be read whole.
  bool load(InputFile& file);
  std::string_view bytes() const { return {data_, size_}; }

 private:
  bool read(InputFile& file, size_t size);

  const char* data_ = "";
  size_t size_ = 0;
  void* mapping_ = nullptr;
  std::unique_ptr<char[]> copy_;
};

}  // namespace host

#endif  // HOST_FILE_BYTES_H_
