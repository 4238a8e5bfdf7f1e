// What the POSIX host's files share among themselves (host_posix.cpp,
// console_output_posix.cpp, interrupts_posix.cpp, shared_places_posix.cpp,
// replacement_posix.cpp, locks_posix.cpp, record_posix.cpp).
#ifndef HOST_HOST_POSIX_H_
#define HOST_HOST_POSIX_H_

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace host {
namespace posix {

// A path as the programs form it, with every '\' as '/'.
std::string system_path(const std::string& path);
// "dir/" of "dir/name", "" of "name".
std::string directory_of(const std::string& path);
// The user who runs the program (the effective user ID).
uid_t user();
// A file's modification time, in nanoseconds.
int64_t modification_time(const struct stat& st);

// The signals that end the process through the interrupt handler.
sigset_t interrupt_set();
// In a signal handler: the console's whole lines that have not gone out.
void write_console_lines();

// The rule for links and replacements in shared directories. refuse()
// notes why a probe said no and returns false.
bool refuse(Refusal why, const std::string& path);
void clear_refusal();
bool may_follow(const std::string& link_path, const struct stat& link);
bool directory_links_allowed(const std::string& directory);
// Notes that name in parent, whose lstat is st, is a directory that
// directory_links_allowed() would find clean, when it is one: the walk
// of it is spared.
void note_plain_directory(const std::string& parent, const std::string& name,
                          const struct stat& st);
bool follow_links(std::string* path, struct stat* st, bool* exists);
bool may_replace(const std::string& path, const struct stat& file);

// A fresh temporary name in directory (empty, or ending in '/').
std::string temp_name(const std::string& directory);
// Locks the directory where a temporary file is about to be made, when
// it is not one the run locked at its start (one a followed link leads
// into). Says nothing while waiting, and fails only when it gives up.
bool lock_for_temp(const std::string& directory);
// Locks, as lock_for_temp() does, the directory of the file that the
// link at link leads to (where this run may follow it), which puts right
// a killed run's record there, whether or not the run then writes there.
void lock_where_link_leads(const std::string& link);

// The run's mark, which its temporary names and its records carry.
const std::string& run_mark();
// Puts right what a killed run left in directory, which this run holds
// locked, by its record there, then starts this run's record there
// ("linked": a followed link led the run into it); dir is the
// directory's status.
bool start_record(const std::string& directory, bool linked,
                  const struct stat& dir);
// Writes the first lines of the records started since the last call, in
// one write each: before the run makes its first file where they are.
void write_record_heads();
// Adds the subdirectory name of directory (a preview folder) to this
// run's record there, before the run makes its first file in it; false
// when name is no directory of directory's own or directory has no record
// of this run's. plain, when given, is the status of the subdirectory
// under that name, known to be no link.
bool record_subdirectory(const std::string& directory, const std::string& name,
                         const struct stat* plain = nullptr);
// True when name is a preview folder's: it ends in ".BM_".
bool is_preview_folder(const std::string& name);

}  // namespace posix
}  // namespace host

#endif  // HOST_HOST_POSIX_H_
