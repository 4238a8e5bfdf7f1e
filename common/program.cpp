#include "common/program.h"

#include "common/host.h"
#include "common/texts.h"

int run_program(Run run, int argc, char** argv) {
  // One write for the whole console output rather than one per line.
  std::FILE* console = host::open_console();
  host::start_program();
  int status = run(argc, argv, console);
  host::end_record();
  // The files are written either way; a report that did not arrive makes
  // the run a failure all the same.
  if (!host::flush_console(console)) status = 1;
  host::finish_program();
  return status;
}

bool argument_lost_in_code_page(std::FILE* out, const char* argument,
                                const char* line_end) {
  if (host::argument_fits_code_page(1)) return false;
  std::fprintf(out, common_text::kPathNotInCodePage, argument);
  std::fputs(line_end, out);
  return true;
}

bool output_refused(std::FILE* out, const char* line_end) {
  const host::ProbeRefusal& refusal = host::last_refusal();
  switch (refusal.why) {
    case host::Refusal::kNone: return false;
    case host::Refusal::kForeignLink:
      std::fprintf(out, common_text::kForeignLink, refusal.path.c_str());
      break;
    case host::Refusal::kNotRegularFile:
      std::fprintf(out, common_text::kNotRegularFile, refusal.path.c_str());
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
               directory.c_str());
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
  std::fprintf(out, common_text::kDirectoryBusy, busy.c_str());
  std::fputs(line_end, out);
  return false;
}
