// What every program does around its run: the host set up, the texts in
// the run's language and character set, the usual flags, the console
// output gathered in one buffer, and a console that could not be written
// turning the exit status into 1, as it does for the standard tools.
//
//   --help, -h (and /? on Windows)  what a call without a file prints,
//                                   with status 0
//   --version                       the banner's first line, status 0
//   --                              ends the flags: "-- -h" names a file
//
// Only the first argument is looked at. Any other flag but the program's
// own (an argument that
// begins with '-': "./-x" and "-- -x" name the file -x) is refused with
// a line that names it, before the usage, and status 1; so are two files
// or more, with a line that says one is taken at a time. The home
// listing has neither line: the usage alone, as for no file. A run that
// cannot get the memory it needs ends with status 1 and a message, its
// outputs removed as after any other error.
#ifndef HOST_PROGRAM_H_
#define HOST_PROGRAM_H_

#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/text.h"

using Run = int (*)(int argc, const char* const* argv, std::FILE* out);

// own_flags: the flags of the program's own (MAPCUT's --chips), a list
// that ends with nullptr; a command line that begins with one goes to the
// run as it stands, which reads them.
int run_program(Run run, const Text& banner, int argc, char** argv,
                const char* const* own_flags = nullptr);

// What a run prints when its command line names no one file: the line
// that says what was wrong with it (an unknown flag, more than one file),
// where there is one, then the usage; returns 1, the exit status.
int print_usage(std::FILE* out, const char* usage);

// The reason a file did not open (host::InputFile::error(),
// host::why_not_created()), in the run's language, for a message's %s.
// It lives as long as the error does.
const char* reason_text(const host::OpenError& error);

// True, after saying so, when the program's argument holds characters
// that the host's code page cannot represent, so that its bytes name no
// file; line_end ends the message as the program ends its others.
bool argument_lost_in_code_page(std::FILE* out, const char* argument,
                                const char* line_end);
// The same for the run's argument argv[index], for a run of several.
bool argument_lost_in_code_page(std::FILE* out, int index,
                                const char* argument, const char* line_end);

// True, after saying so, when the last output that could not be created
// was refused for a reason of its own (a link another user planted, a
// device at its place) rather than plain "cannot open"; line_end ends the
// message as the program ends its others.
bool output_refused(std::FILE* out, const char* line_end);

// Locks the directories that hold the given files against the other runs
// of the programs (see host::lock_directories_of), saying so while it
// waits; false, after saying so, when another run kept one too long.
bool lock_run(std::FILE* out, const std::vector<std::string>& files,
              const char* line_end);

#endif  // HOST_PROGRAM_H_
