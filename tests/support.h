// Helpers of the end-to-end tests on POSIX hosts: running the built
// programs, decoding their Shift-JIS output, and what only such a host
// can do to a file.
#ifndef TESTS_SUPPORT_H_
#define TESTS_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/builders.h"
#include "tests/files.h"

struct RunOptions {
  // RLIMIT_FSIZE, with SIGXFSZ at its default disposition, which ends a
  // process that writes past the limit unless it says otherwise.
  long file_size_limit = -1;
  // RLIMIT_AS in bytes: the most address space the program may take.
  long memory_limit = -1;
  // RLIMIT_STACK in bytes, as `ulimit -s` sets it: 1 MiB is the stack a
  // Windows program's main thread gets.
  long stack_limit = -1;
  // When the tests run as root, run the program as "nobody", for whom
  // permissions hold. The directory must let that user in.
  bool as_other_user = false;
  // Standard output goes to this file instead of being read back.
  std::string stdout_path;
  // The locale variables the program gets, such as "LANG=ja_JP.UTF-8";
  // every other one is removed. The C locale prints the home system's
  // Shift-JIS, which the tests compare.
  std::vector<std::string> locale = {"LC_ALL=C"};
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

// bytes from one character set to another, through glibc's iconv.
std::string converted(const std::string& bytes, const char* from,
                      const char* to);
std::string decode_cp932(const std::string& bytes);

std::string chipcut_path();
std::string mapbake_path();
std::string mapview_path();
std::string mapcut_path();

#endif  // TESTS_SUPPORT_H_
