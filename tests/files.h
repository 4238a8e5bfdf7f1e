// Scratch directories and files for the tests, on any host: what a run
// left on disk, and files made exactly as a case needs them.
#ifndef TESTS_FILES_H_
#define TESTS_FILES_H_

#include <cstddef>
#include <map>
#include <string>

#include "tests/builders.h"

// A fresh directory in the system's temporary directory, removed with
// everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);

// Every file and directory below root ("dir/" for directories), each
// file with its contents and each symbolic link as "-> " and where it
// points: what a run left on disk.
using Tree = std::map<std::string, Bytes>;
Tree snapshot(const std::string& root);

// Makes directories below root until their relative path is longer than
// length bytes, and returns that path: for names longer than any fixed
// buffer would hold.
std::string make_deep_directory(const std::string& root, size_t length);

#endif  // TESTS_FILES_H_
