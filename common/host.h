// The host layer: the only code that knows the operating system. Paths are
// given as the programs form them, DOS style, in the bytes of the host's
// code page; on a POSIX host every '\' in them becomes '/' before the path
// reaches the system, so a preview name "DIR\Bmp000.bmp" lands inside DIR.
// host_posix.cpp implements it for POSIX systems, host_win32.cpp with the
// same functions in the same order for Windows, where paths arrive in the
// ANSI code page (Shift-JIS on a Japanese system) and reach the system as
// UTF-16, in the \\?\ form where they are longer than MAX_PATH.
#ifndef COMMON_HOST_H_
#define COMMON_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/path_rules.h"
#include "common/reader.h"

namespace host {

// How this host's paths split into directory and name.
extern const PathRules kPathRules;

// Called once when a program starts. A write past a file-size limit fails
// like any other write instead of ending the process, and an interrupt
// (Ctrl-C, a terminal or console window closing, a polite kill) removes
// the temporary files of the run before the process ends as the signal
// would end it. A Windows console shows code page 932 for the run.
void start_program();
// Called once when the run is over and its output flushed: the console's
// code page back as it was, and, for a program that has a console window
// of its own (started by dropping a file on its icon), a prompt that keeps
// the window open until a key is pressed.
void finish_program();

// False when the program's argument at index holds characters that the
// host's code page cannot represent, so that its bytes name no file.
bool argument_fits_code_page(int index);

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
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
};

// Creates a directory; false when it could not be created, an existing one
// included.
bool make_directory(const std::string& path);

// True when something that is not a directory exists under path. A
// symbolic link counts as what it points to, and a link that points
// nowhere (to a drive not mounted, say) as an existing file.
bool is_plain_file(const std::string& path);

// A file open for writing: a descriptor, or a handle.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// The place of an output, as the probe found it. Its path, and the names
// of temporary files and backups, are in the host's own form.
struct Target {
  std::string path;  // the file to replace, symbolic links followed
  bool exists = false;
  uint32_t mode = 0;  // permission bits (attributes) of the existing file
};

// Output primitives for OutputFile.
//
// probe_target() answers whether the output could be written and put in
// place: the target is not a directory, an existing one may be written
// by this process, and its directory lets this process replace it.
bool probe_target(const std::string& output, Target* target);
// Creates a new empty file beside the target (in the same directory),
// under a name that did not exist and with the existing target's
// permission bits; returns it and fills temp_path, or returns kNoFile.
// The name is in the temporary names (its slot in *slot) before the file
// exists, so that no interrupt can leave it behind; *temp_path must stay
// unchanged until the slot is removed.
FileHandle create_temp_beside(const Target& target, std::string* temp_path,
                              int* slot);
bool write_all(FileHandle file, const uint8_t* data, size_t n);
bool close_file(FileHandle file);
// Puts the finished file temp in the target's place at once. The
// target's old contents, when it had any, stay reachable through backup
// until it is removed or restore_target() puts them back. A target that
// another program holds open for a moment is tried again for a short
// while.
bool put_in_place(const std::string& temp, const Target& target,
                  std::string* backup);
// Undoes put_in_place(): the target gets its old contents back, or is
// removed when it did not exist before.
bool restore_target(const Target& target, const std::string& backup);
void remove_file(const std::string& path);

// While interrupts are held, a signal that would end the process waits
// until they are released: the outputs of a run go into place as one.
void hold_interrupts();
void release_interrupts();

// How many processors this process may run on (at least 1): those of its
// affinity, so that a narrower set given to it (taskset, a container's
// CPU set) counts. host_win32_cpus.cpp holds the Windows twin.
int cpu_count();

}  // namespace host

#endif  // COMMON_HOST_H_
