// The host layer: the only code that knows the operating system. Paths are
// given as the programs form them, DOS style, in the bytes of the host's
// code page; on a POSIX host every '\' in them becomes '/' before the path
// reaches the system, so a preview name "DIR\Bmp000.bmp" lands inside DIR.
// Each concept is a pair of files, NAME_posix.cpp for POSIX systems and
// NAME_win32.cpp with the same functions in the same order for Windows
// (files and paths in host_*, the console's output, interrupts, shared
// directories, the replacement of outputs, locks, the intent record),
// chosen by the build. On Windows paths arrive in the
// ANSI code page (Shift-JIS on a Japanese system) and reach the system as
// UTF-16, in the \\?\ form where they are longer than MAX_PATH.
#ifndef HOST_HOST_H_
#define HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/path_rules.h"
#include "host/reader.h"

namespace host {

// How this host's paths split into directory and name.
extern const PathRules kPathRules;

// Called once when a program starts. A write past a file-size limit fails
// like any other write instead of ending the process, and an interrupt
// (Ctrl-C, a terminal or console window closing, a polite kill) removes
// the temporary files of the run before the process ends as the signal
// would end it.
void start_program();
// Called once when the run is over and its output flushed: for a program
// that has a console window of its own (started by dropping a file on its
// icon), a prompt that keeps the window open until a key is pressed.
void finish_program();

// False when the program's argument at index holds characters that the
// host's code page cannot represent, so that its bytes name no file.
bool argument_fits_code_page(int index);

// Why a file could not be opened or created, as the messages say it:
// the common reasons by name, any other in the system's own words.
enum class OpenFailure {
  kNone,
  kNoSuchFile,       // nothing of that name
  kNoSuchDirectory,  // an output's directory does not exist
  kDirectory,        // a directory of that name
  kNoPermission,     // this user may not read it, or not write there
  kNotRegularFile,   // a device, a FIFO, a socket
  kNameTooLong,
  kInUse,     // another program holds it and shares it with none (Windows)
  kTooLarge,  // larger than the program reads (a reader's own limit)
  kOther,     // reason holds the system's words, in English
};
struct OpenError {
  OpenFailure why = OpenFailure::kNone;
  std::string reason;  // for kOther; empty where the system gave none
};

// A file opened for reading raw bytes. Directories do not open.
class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  bool open(const std::string& path);
  // Why the last open() failed.
  const OpenError& error() const { return error_; }
  uint64_t size() const override { return size_; }
  // The descriptor, or the handle on Windows, while the file is open.
  intptr_t handle() const { return handle_; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t n) override;

 private:
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
  OpenError error_;
};

// Why an output could not be created at path, found out after the fact
// from what lies there and in its directory; kNone where nothing shows.
OpenError why_not_created(const std::string& path);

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
  bool followed = false;  // path is where a symbolic link led
  bool exists = false;
  uint32_t mode = 0;  // permission bits (attributes) of the existing file
  uint64_t size = 0;  // the existing file's size and modification time,
  int64_t time = 0;   // by which a repair tells it is still the old file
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
// Flushes what was written to the file to the disk (fsync,
// FlushFileBuffers), for a file that holds the user's own work.
bool sync_file(FileHandle file);
// Flushes the directories that hold the given targets (their renames) to
// the disk, once each; nothing where the host's file systems keep a
// rename safe on their own (NTFS journals it).
void sync_directories_of(const std::vector<std::string>& targets);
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

// Text in the host's code page as UTF-8, the character set of the files of
// other programs (Tiled's maps), and back; false when a character cannot
// be converted. On a POSIX host both are UTF-8 and pass unchanged.
bool to_utf8(const std::string& text, std::string* utf8);
bool from_utf8(const std::string& utf8, std::string* text);

// True when path names a regular file, symbolic links followed: not a
// directory, a device or a pipe, which could not be read or would never
// end.
bool is_regular_file(const std::string& path);

}  // namespace host

namespace host {

// Why the last probe_target() said no, when it was for one of these
// reasons rather than plain "cannot be written": a symbolic link at the
// output's place, or on the way to it, that another user planted in a
// shared directory, or something other than a regular file (a device, a
// FIFO, a socket) at the place, or a directory on the way that another
// user made in a shared directory. path names the link, the file or the
// directory, in the host's form. Cleared by every probe_target() and
// lock_directories_of().
enum class Refusal { kNone, kForeignLink, kNotRegularFile, kForeignDirectory };
struct ProbeRefusal {
  Refusal why = Refusal::kNone;
  std::string path;
};
const ProbeRefusal& last_refusal();

}  // namespace host

namespace host {

// The stream a run prints its console text to, opened before
// start_program(), and its flush when the run is over; false when the
// text could not be written. On POSIX hosts the text is kept in a buffer
// of the program's own, which an interrupt writes out, up to its last
// whole line, before the process ends; on Windows it is standard output
// with a buffer of its own.
std::FILE* open_console();
bool flush_console(std::FILE* console);

}  // namespace host

namespace host {

// Locks, against every other run of the three programs, the directories
// that hold the given files (as the programs name them): all at once, in
// one order (by device and inode; on Windows by volume and file ID, so
// that two spellings of one directory are one lock) that every run
// follows, so that two runs never wait for each other in a circle. A run holds its locks until
// it ends. A directory that cannot be opened for reading or locked (a
// write-only drop directory, a network mount without locks) is no error:
// the run goes on unlocked there. A run that has waited a second calls
// waiting(context, directory) once; after kLockPatience it gives up and
// returns false with the directory in *busy.
constexpr int kLockPatienceSeconds = 10;
using LockWait = void (*)(void* context, const std::string& directory);
bool lock_directories_of(const std::vector<std::string>& files,
                         LockWait waiting, void* context, std::string* busy);

}  // namespace host

namespace host {

// The intent records of a run (run_record.h): a small hidden file in each
// directory the run writes in, that lets a later run put things right
// after this one was killed where it could not clean up (SIGKILL, the OOM
// killer; a power cut aside). lock_directories_of() starts them, once a
// killed run's record in the same directory has been put right (only a
// run that holds a directory's lock repairs there); record_plan() adds
// the group's plan just before the group goes into place, record_settle()
// marks the whole group in place, and end_record() removes them once the
// group is settled or undone, or the run is over.
struct PlannedFile {
  std::string target;  // Target::path
  bool followed = false;
  std::string temp;  // the finished file, which holds the old contents
                     // once it has changed places with the target
  bool existed = false;
  uint64_t size = 0;  // of the new file
  uint64_t hash = 0;  // ContentHash of the new file
  uint64_t old_size = 0;  // Target::size and Target::time
  int64_t old_time = 0;
};
// When flush is true (the group replaces a file of the user's own work),
// each record that got a plan reaches the disk before anything goes into
// place, so that after a power cut the next run can finish or undo the
// group; their paths are returned.
std::vector<std::string> record_plan(const std::vector<PlannedFile>& files,
                                     bool flush);
void record_settle();
void end_record();
// A target's old file is aside under its kept name and would not go back
// (path names the target): end_record() then leaves the records, whose
// plan lets the next run put it back, and the user is told.
void keep_records_for(const std::string& path);

// What a repair tells the user, on a line of its own: a record it could
// not trust (text names it), which it removed without touching anything
// it names; or the targets it left as they were, because the user changed
// them since the killed run (text lists them); or temporary files of a
// killed run that it kept, because they are all there is of a target
// (text lists them). And, of this run, a target whose old file a
// replacement moved aside and could not put back (text names it): the
// records stay when the run ends, so that the next run puts it back.
// A record that another user's run left, which the repair skipped (text
// names it), is said too.
enum class RepairNotice {
  kUntrusted,
  kLeft,
  kTemporariesKept,
  kLeftAside,
  kForeignRecord
};
using RepairSay = void (*)(void* context, RepairNotice what,
                           const std::string& text);
void set_repair_notices(RepairSay say, void* context);

// How many processors this process may run on (at least 1): those of its
// affinity, so that a narrower set given to it (taskset, a container's
// CPU set) counts. host_win32_cpus.cpp holds the Windows twin.
int cpu_count();

}  // namespace host

#endif  // HOST_HOST_H_
