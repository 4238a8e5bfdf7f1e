#include "common/program.h"

#include <cstring>
#include <vector>

#include "common/console.h"
#include "common/host.h"
#include "common/texts.h"

namespace {

// Where the run's first argument stands on the command line.
int first_argument = 1;

bool is_help(const char* argument) {
  return std::strcmp(argument, "--help") == 0 ||
         std::strcmp(argument, "-h") == 0 ||
         (console::kHelpFlag && std::strcmp(argument, console::kHelpFlag) == 0);
}

int run_with_flags(Run run, const Text& banner, int argc, char** argv) {
  if (argc >= 2 && is_help(argv[1])) {
    run(1, argv, stdout);  // the usage, which ends with status 1
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    const char* text = banner;
    std::fwrite(text, 1, std::strcspn(text, "\n"), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--") == 0) {
    std::vector<char*> rest = {argv[0]};
    rest.insert(rest.end(), argv + 2, argv + argc);
    first_argument = 2;
    return run(argc - 1, rest.data(), stdout);
  }
  return run(argc, argv, stdout);
}

}  // namespace

int run_program(Run run, const Text& banner, int argc, char** argv) {
  // One write for the whole console output rather than one per line.
  static char buffer[64 * 1024];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  host::start_program();
  console::start();
  int status = run_with_flags(run, banner, argc, argv);
  // The files are written either way; a report that did not arrive makes
  // the run a failure all the same.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = 1;
  host::finish_program();
  if (!console::finish()) status = 1;
  return status;
}

bool argument_lost_in_code_page(std::FILE* out, const char* argument,
                                const char* line_end) {
  if (host::argument_fits_code_page(first_argument)) return false;
  std::fprintf(out, common_text::kPathNotInCodePage, argument);
  std::fputs(line_end, out);
  return true;
}
