// An output file that becomes real only when the whole run has succeeded.
//
// create() makes a temporary file beside the target; write() buffers;
// finish() flushes and closes it, reporting any failed write. Then the
// file goes into the target's place in one step, keeping what the target
// held until the replacement is settled or undone, so that the outputs
// of a run can go into place as a group: all of them, or none.
//
// An OutputFile destroyed before it is settled leaves its target as it
// was: an unfinished file is removed, a placed one undone.
//
// A replaced file keeps its permission bits; a symbolic link at the
// target's place is followed, and the file it leads to is replaced. A
// hard link to the old file keeps the old contents.
#ifndef HOST_OUTPUT_FILE_H_
#define HOST_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/content_hash.h"
#include "host/host.h"

// Where a writer puts its bytes: an OutputFile, or memory in a test or a
// fuzzer.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(const uint8_t* data, size_t n) = 0;
};

class MemorySink final : public ByteSink {
 public:
  bool write(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  std::vector<uint8_t> bytes;
};

class OutputFile final : public ByteSink {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // What a lost file would cost: one the next run makes again, or one
  // that holds the user's own work (an editor map, a tileset), which,
  // whenever it replaces a file, is on the disk before it goes into
  // place, and its directory after.
  enum class Kind { kRemade, kUsersWork };

  // False when the target could not be written and put in place: a
  // directory of that name, a file this process may not write or
  // replace, or a directory where no file can be created.
  bool create(const std::string& target, Kind kind = Kind::kRemade);
  // Buffered; a failure shows at the latest in finish().
  bool write(const uint8_t* data, size_t n) override;
  // Writes what is buffered and closes the file; false if any write or
  // the close failed.
  bool finish();

  // After finish(): the file takes the target's place; the target's old
  // contents stay reachable until settle() or undo().
  bool put_in_place();
  // Makes the replacement final.
  void settle();
  // The target as it was before put_in_place().
  void undo();

  // put_in_place() and settle() for a file that is an output on its own.
  bool commit();

  // What the intent record says of this file before it goes into place.
  host::PlannedFile planned() const;

 private:
  friend size_t commit_all(const std::vector<OutputFile*>& files);
  enum class State { kEmpty, kOpen, kFinished, kPlaced };

  bool flush();
  void discard();
  void forget_temp();

  State state_ = State::kEmpty;
  host::Target target_;
  std::string temp_path_;  // a backup of the old target once placed
  int slot_ = -1;          // where an interrupt finds temp_path_
  host::FileHandle file_ = host::kNoFile;
  bool failed_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  ContentHash hash_;  // of the bytes written, for the intent record
  bool durable_ = false;  // the user's work, replacing a file
};

// Puts every file in place, or none: when one fails, those placed before
// it get their targets' old contents back. An interrupt meanwhile waits
// until the group is settled or undone. Returns the index of the file
// that failed, or files.size() when all went into place.
size_t commit_all(const std::vector<OutputFile*>& files);

// For the tests: called as each file is flushed to the disk (its
// temporary name), as the intent record is before a group that replaces
// the user's work goes into place (the record's path), and as the
// directory of each placed one is (its target's name).
using SyncObserver = void (*)(const std::string& path, bool directory);
void set_sync_observer(SyncObserver observer);

#endif  // HOST_OUTPUT_FILE_H_
