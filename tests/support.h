// Helpers shared by the tests: scratch directories, files, running the
// built programs and Shift-JIS decoding.
#ifndef TESTS_SUPPORT_H_
#define TESTS_SUPPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/builders.h"

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);

// Every file and directory below root ("dir/" for directories), each
// file with its contents and each symbolic link as "-> " and where it
// points: what a run left on disk.
using Tree = std::map<std::string, Bytes>;
Tree snapshot(const std::string& root);

// Makes directories below root until their relative path is longer than
// length bytes, and returns that path: for names longer than any fixed
// buffer would hold.
std::string make_deep_directory(const std::string& root, size_t length);

struct RunOptions {
  // RLIMIT_FSIZE, with SIGXFSZ at its default disposition, which ends a
  // process that writes past the limit unless it says otherwise.
  long file_size_limit = -1;
  // When the tests run as root, run the program as "nobody", for whom
  // permissions hold. The directory must let that user in.
  bool as_other_user = false;
  // Standard output goes to this file instead of being read back.
  std::string stdout_path;
};

struct RunResult {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output, as bytes
  std::string text;    // the output decoded from Shift-JIS to UTF-8
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& directory, const RunOptions& options = {});

// A program started and not yet waited for; its standard output is a pipe
// that nobody reads until wait(), so a program that prints more than the
// pipe holds stops there.
struct Started {
  int pid = -1;
  int output_fd = -1;
};
Started start(const std::string& program, const std::vector<std::string>& args,
              const std::string& directory, const RunOptions& options = {});
RunResult wait(Started started);

bool running_as_root();

// Sets or clears the immutable flag, which even root cannot replace or
// remove a file past; false where the file system has no such flag.
bool set_immutable(const std::string& path, bool immutable);

// Waits up to a few seconds for a temporary output file (".~...") to
// appear in directory; true when one did.
bool wait_for_temp_file(const std::string& directory);

std::string decode_cp932(const std::string& bytes);

std::string chipcut_path();
std::string mapbake_path();
std::string mapview_path();

#endif  // TESTS_SUPPORT_H_
