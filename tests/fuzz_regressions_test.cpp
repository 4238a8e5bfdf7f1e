// Every input that ever made a fuzz target fail, kept in
// fuzz/regressions/TARGET/, goes through its target again; the sanitizer
// build sees any fault come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "tests/files.h"

namespace {

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.path().filename().string()[0] != '.')
      names.push_back(entry.path().string());
  return names;
}

TEST(FuzzRegressions, KeptInputsPass) {
  int inputs = 0;
  for (const FuzzTarget& target : kFuzzTargets) {
    for (const std::string& path :
         files_in(std::string(FUZZ_REGRESSIONS_DIR) + "/" + target.name)) {
      SCOPED_TRACE(path);
      const Bytes bytes = read_file(path);
      EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
      ++inputs;
    }
  }
  if (inputs == 0) GTEST_SKIP() << "no inputs kept in fuzz/regressions";
}

}  // namespace
