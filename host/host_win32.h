// What the Windows host layer lets its own tests reach: what depends on
// the ANSI code page, handed to it as a value, since a test machine has
// one code page; the step that replaces a file, which on a real machine
// can fail half-way in ways that no test machine produces on demand; and
// the console control handler, which Windows runs on a thread of its own.
#ifndef HOST_HOST_WIN32_H_
#define HOST_HOST_WIN32_H_

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {
namespace win32 {

// How WideCharToMultiByte converts into a code page so that a character
// the code page lacks fails the conversion, rather than becoming '?' or a
// look-alike that names another file: the flags, and whether the
// used-default argument is passed and tells of it.
struct Narrowing {
  unsigned long flags;
  bool reports_lost;
};
constexpr unsigned kGb18030 = 54936;
Narrowing narrowing_for(unsigned code_page);
// UTF-16 in the code page; false when a character has no place there.
bool narrow(unsigned code_page, const std::wstring& wide, std::string* text);

// How many bytes the character at the start of text takes in the code
// page; 0 when text ends before the character does (a pipe's read may end
// inside one).
size_t character_length(unsigned code_page, std::string_view text);

// Puts replacement in target's place and the old file under backup, as
// ReplaceFileW does; returns 0 or the Win32 error, having left the files
// in one of the states that ReplaceFileW documents for that error.
using ReplaceStep = uint32_t (*)(const wchar_t* target,
                                 const wchar_t* replacement,
                                 const wchar_t* backup);
uint32_t replace_file(const wchar_t* target, const wchar_t* replacement,
                      const wchar_t* backup);
// The step put_in_place() uses; replace_file unless a test sets another.
void set_replace_step(ReplaceStep step);

// A file that a replacement, a move or a removal found ERROR_ACCESS_DENIED
// at (or stopped half-way at), as the system shows it a moment later:
// its attributes, or the error of asking for them, and the error of
// opening it as ReplaceFileW opens the file it replaces (0 when it
// opened). ERROR_ACCESS_DENIED stands both for a file that is busy for a
// while (delete-pending, mapped into a program) and for one that this
// user may not change (read-only, or refused by its security): true for
// the first, which is worth the pauses.
struct DeniedFile {
  unsigned long attributes = INVALID_FILE_ATTRIBUTES;
  unsigned long attributes_error = 0;
  unsigned long open_error = 0;
};
bool denial_may_pass(const DeniedFile& file);

// The console control handler's routine: it waits until outputs going
// into place are settled, removes the run's temporary files and ends the
// process with end(STATUS_CONTROL_C_EXIT).
int on_console_event(unsigned long event);
// How the handler ends the process; ExitProcess unless a test sets
// another. Clears the state of a window closing, for a test's next round.
void set_process_end(void (*end)(unsigned code));

// Lets go of every directory lock and the intent record, as the end of
// the process does; for a test's next round.
void release_locks();

// What the Windows host's files share among themselves (host_win32.cpp,
// console_output_win32.cpp, interrupts_win32.cpp, shared_places_win32.cpp,
// replacement_win32.cpp, locks_win32.cpp, record_win32.cpp). Paths of the
// host's own form are UTF-8 of the UTF-16 path the system is given.
std::wstring ansi_path(const std::string& path);  // as the programs name it
std::wstring own_path(const std::string& path);
std::string to_utf8(const std::wstring& wide);
// "dir\" of "dir\name", "C:" of "C:name", "" of "name".
std::wstring directory_of(const std::wstring& path);
// Which directory is at path, reparse points followed (a folder named
// through a junction is the folder): its volume's serial number and its
// file ID there, 128 bits where the volume gives them (ReFS keeps only
// those unique), else the 64 of the file index; false when nothing is.
// Where the file system gives no ID to trust (an ID of zero, or a volume
// that does not say it opens files by ID: VirtualBox's shared folders,
// WebDAV, some SMB servers give IDs that change between calls), the
// directory is known by its full final path name instead, in capitals.
struct FileId {
  uint64_t volume = 0;
  uint64_t high = 0;
  uint64_t low = 0;
  std::wstring path;  // set when the ID is unknown
};
bool file_id(const std::wstring& path, FileId* id);
// The FileId of what the system said of a directory: its volume, its ID,
// whether the volume vouches for IDs, and its final path name.
FileId identity(uint64_t volume, uint64_t high, uint64_t low, bool vouched,
                const std::wstring& final_path);
bool same_file(const FileId& a, const FileId& b);
bool file_id_before(const FileId& a, const FileId& b);
// The name under which put_in_place() keeps a target's old file while the
// group is being settled: the temporary file's, with ".old" before its
// ".tmp", so that the intent record need not name it.
std::wstring kept_name(const std::wstring& temp);
// Locks the directory where a temporary file is about to be made, when
// the run did not lock it at its start (one a followed link leads into);
// false when another run holds it for longer than a run waits.
bool lock_for_temp(const std::wstring& directory);
// Renames and deletes that wait for a file another program holds open.
bool move(const std::wstring& from, const std::wstring& to, bool replace);
bool erase(const std::wstring& path);
// True when a path as the programs name it is a device, not a file.
bool names_device(const std::string& path);
// True when a file on a drive of this kind (GetDriveTypeW's DRIVE_*) may
// be mapped: one that cannot go away while the run reads it.
bool maps_safely(unsigned drive);
// True when the last name of path is one that Windows keeps for a device;
// only_bare: as Windows 11 keeps them, without an extension.
bool is_reserved_name(const std::wstring& path, bool only_bare);

// Waits, up to limit_ms, until nothing is left to read in pipe and busy
// (its reader's turning of what it read) is false; false when the time
// ran out first.
bool wait_for_pipe_drained(HANDLE pipe, const std::atomic<bool>& busy,
                           unsigned long limit_ms);
// Lets the thread that copies the run's text to a console window show
// what it holds, for at most limit_ms, before the process ends.
void drain_console_copy(unsigned long limit_ms);

// Notes whether standard output is a console, for finish_program().
void remember_console_output();
// Held by outputs going into place, and by the console control handler.
CRITICAL_SECTION& commit_lock();
// True once the console window is closing: nothing waits any more.
bool closing();

// Whether a file whose owner is or is not the user (same_owner) counts as
// the user's, when looking the owner's account up ended with lookup_error
// (ERROR_SUCCESS when an account was found): an owner that is no known
// account cannot prove the file another user's.
bool counts_as_own(bool same_owner, unsigned long lookup_error);

// The run's mark, which its temporary names and its records carry, and a
// fresh temporary name in directory (empty, or ending in a separator).
const std::string& run_mark();
std::wstring temp_name(const std::wstring& directory);
// Puts right what a killed run left in directory, which this run holds
// locked, by its record there, then starts this run's record there
// ("linked": a followed link led the run into it).
bool start_record(const std::wstring& directory, bool linked);
// Adds the subdirectory name of directory (a preview folder) to this
// run's record there, before the run makes its first file in it; false
// when name is no directory of directory's own or directory has no record
// of this run's.
bool record_subdirectory(const std::wstring& directory,
                         const std::wstring& name);

}  // namespace win32
}  // namespace host

#endif  // HOST_HOST_WIN32_H_
