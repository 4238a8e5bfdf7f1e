// Every input that ever made a fuzz target fail, kept in
// fuzz/regressions/TARGET/, goes through its target again; the sanitizer
// build sees any fault come back.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "tests/support.h"

namespace {

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] != '.') names.push_back(dir + "/" + name);
    }
    ::closedir(d);
  }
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
