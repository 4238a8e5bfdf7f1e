// The instructions a program spends, as callgrind counts them.
#ifndef BENCH_INSTRUCTIONS_H_
#define BENCH_INSTRUCTIONS_H_

#include <cstdlib>
#include <fstream>
#include <string>

// Runs program (a path and its arguments, for the shell) under callgrind
// in folder, its output thrown away, the report written to report; the
// instructions of the whole run, or -1 without valgrind or when the
// program fails.
inline long long callgrind_instructions(const std::string& folder,
                                        const std::string& program,
                                        const std::string& report) {
  const std::string command =
      "cd '" + folder + "' && valgrind --tool=callgrind --callgrind-out-file=" +
      report + " " + program + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
      return std::stoll(line.substr(line.find(':') + 1));
  }
  return -1;
}

#endif  // BENCH_INSTRUCTIONS_H_
