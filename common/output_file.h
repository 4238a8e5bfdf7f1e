// An output file that becomes real only when the whole run has succeeded.
//
// create() makes a temporary file beside the target; write() buffers;
// finish() flushes and closes it, reporting any failed write; commit()
// moves it into the target's place in one step. An OutputFile destroyed
// before commit() removes its temporary file, so a failed run leaves every
// target as it was.
#ifndef COMMON_OUTPUT_FILE_H_
#define COMMON_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class OutputFile {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // False when target could not be opened for writing: a directory of
  // that name, a file this process may not write, or a directory where
  // no file can be created.
  bool create(const std::string& target);
  // Buffered; a failure shows at the latest in finish().
  bool write(const uint8_t* data, size_t n);
  // Writes what is buffered and closes the file; false if any write or
  // the close failed.
  bool finish();
  // After finish(): replaces the target.
  bool commit();

 private:
  bool flush();
  void discard();

  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  bool failed_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
};

#endif  // COMMON_OUTPUT_FILE_H_
