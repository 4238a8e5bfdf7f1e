#include "host/program.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "host/console.h"
#include "host/host.h"
#include "host/texts.h"

namespace {

// Where the run's first argument stands on the command line.
int first_argument = 1;

// What was wrong with a command line that names no one file, for
// print_usage(): an unknown flag, or how many files it named.
std::string unknown_flag;
int files_given = 0;

bool is_flag(const char* argument) { return argument[0] == '-'; }

bool is_help(const char* argument) {
  return std::strcmp(argument, "--help") == 0 ||
         std::strcmp(argument, "-h") == 0 ||
         (console::kHelpFlag && std::strcmp(argument, console::kHelpFlag) == 0);
}

bool is_own_flag(const char* argument, const char* const* own_flags) {
  for (; own_flags && *own_flags; ++own_flags)
    if (std::strcmp(argument, *own_flags) == 0) return true;
  return false;
}

int run_with_flags(Run run, const Text& banner, int argc, char** argv,
                   const char* const* own_flags, std::FILE* out) {
  if (argc >= 2 && is_help(argv[1])) {
    run(1, argv, out);  // the usage, which ends with status 1
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    const char* text = banner;
    std::fwrite(text, 1, std::strcspn(text, "\n"), out);
    std::fputc('\n', out);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--") == 0) {
    std::vector<char*> rest = {argv[0]};
    rest.insert(rest.end(), argv + 2, argv + argc);
    first_argument = 2;
    files_given = argc - 2;
    return run(argc - 1, rest.data(), out);
  }
  if (argc >= 2 && is_flag(argv[1]) && !is_own_flag(argv[1], own_flags)) {
    unknown_flag = argv[1];
    return run(1, argv, out);  // the usage, which ends with status 1
  }
  files_given = argc - 1;
  return run(argc, argv, out);
}

}  // namespace

namespace {

// Said on a line of its own by a repair, whichever step of the run it
// comes in.
void say_repaired(void* context, host::RepairNotice what,
                  const std::string& text) {
  std::FILE* out = static_cast<std::FILE*>(context);
  const char* format = common_text::kLeftAsFound;
  if (what == host::RepairNotice::kUntrusted)
    format = common_text::kUntrustedRecord;
  else if (what == host::RepairNotice::kTemporariesKept)
    format = common_text::kTemporariesKept;
  else if (what == host::RepairNotice::kLeftAside)
    format = common_text::kLeftAside;
  else if (what == host::RepairNotice::kForeignRecord)
    format = common_text::kForeignRecord;
  std::fprintf(out, format, shown_name(text).c_str());
  std::fputc('\n', out);
}

}  // namespace

int run_program(Run run, const Text& banner, int argc, char** argv,
                const char* const* own_flags) {
  // One write for the whole console output rather than one per line.
  std::FILE* out = host::open_console();
  host::start_program();
  host::set_repair_notices(say_repaired, out);
  console::start();
  int status = 1;
  // The one place that meets an allocation that failed: the run's outputs
  // vanish as the stack unwinds, and it ends as after any other error.
  try {
    status = run_with_flags(run, banner, argc, argv, own_flags, out);
  } catch (const std::bad_alloc&) {
    std::fputs(common_text::kOutOfMemory, out);
  } catch (const std::length_error&) {  // a size no allocation can have
    std::fputs(common_text::kOutOfMemory, out);
  }
  host::end_record();
  // The files are written either way; a report that did not arrive makes
  // the run a failure all the same.
  if (!host::flush_console(out)) status = 1;
  host::finish_program();
  if (!console::finish()) status = 1;
  return status;
}

int print_usage(std::FILE* out, const char* usage) {
  if (!unknown_flag.empty())
    std::fprintf(out, common_text::kUnknownOption,
                 shown_name(unknown_flag).c_str());
  else if (files_given > 1)
    std::fprintf(out, common_text::kOneFileAtATime, files_given);
  std::fputs(usage, out);
  return 1;
}

const char* reason_text(const host::OpenError& error) {
  switch (error.why) {
    case host::OpenFailure::kNoSuchFile: return common_text::kReasonNoSuchFile;
    case host::OpenFailure::kNoSuchDirectory:
      return common_text::kReasonNoSuchDirectory;
    case host::OpenFailure::kDirectory: return common_text::kReasonIsDirectory;
    case host::OpenFailure::kNoPermission:
      return common_text::kReasonNoPermission;
    case host::OpenFailure::kNotRegularFile:
      return common_text::kReasonNotRegularFile;
    case host::OpenFailure::kNameTooLong:
      return common_text::kReasonNameTooLong;
    case host::OpenFailure::kInUse: return common_text::kReasonInUse;
    case host::OpenFailure::kTooLarge: return common_text::kReasonTooLarge;
    case host::OpenFailure::kOther:
      if (!error.reason.empty()) return error.reason.c_str();
      break;
    case host::OpenFailure::kNone: break;
  }
  return common_text::kReasonUnknown;
}

bool argument_lost_in_code_page(std::FILE* out, const char* argument,
                                const char* line_end) {
  return argument_lost_in_code_page(out, 1, argument, line_end);
}

bool argument_lost_in_code_page(std::FILE* out, int index,
                                const char* argument, const char* line_end) {
  if (host::argument_fits_code_page(first_argument + index - 1)) return false;
  std::fprintf(out, common_text::kPathNotInCodePage,
               shown_name(argument).c_str());
  std::fputs(line_end, out);
  return true;
}

bool output_refused(std::FILE* out, const char* line_end) {
  const host::ProbeRefusal& refusal = host::last_refusal();
  switch (refusal.why) {
    case host::Refusal::kNone: return false;
    case host::Refusal::kForeignLink:
      std::fprintf(out, common_text::kForeignLink,
                   shown_name(refusal.path).c_str());
      break;
    case host::Refusal::kNotRegularFile:
      std::fprintf(out, common_text::kNotRegularFile,
                   shown_name(refusal.path).c_str());
      break;
    case host::Refusal::kForeignDirectory:
      std::fprintf(out, common_text::kForeignDirectory,
                   shown_name(refusal.path).c_str());
      break;
  }
  std::fputs(line_end, out);
  return true;
}

namespace {

struct Console {
  std::FILE* out;
  const char* line_end;
};

void say_waiting(void* context, const std::string& directory) {
  const Console* console = static_cast<const Console*>(context);
  std::fprintf(console->out, common_text::kWaitingForDirectory,
               shown_name(directory).c_str());
  std::fputs(console->line_end[0] ? console->line_end : "\n", console->out);
  host::flush_console(console->out);  // seen while the run waits
}

}  // namespace

bool lock_run(std::FILE* out, const std::vector<std::string>& files,
              const char* line_end) {
  Console console = {out, line_end};
  std::string busy;
  if (host::lock_directories_of(files, say_waiting, &console, &busy))
    return true;
  if (output_refused(out, line_end)) return false;
  std::fprintf(out, common_text::kDirectoryBusy, shown_name(busy).c_str());
  std::fputs(line_end, out);
  return false;
}
