/*
 * Gives tests a scratch directory of their own, whole-file reads and writes, and a picture of a
 * directory tree as a map that can be compared. Failures to set up or read a file throw, so a test
 * stops there, while the cleanup passes over errors. Symbolic links are looked at as links and not
 * followed when a tree is recorded or its permissions are opened for removal.
 */
#include "tests/files.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Shared by the whole process and atomic, so that directories made in the same clock tick, even
  // on several threads, get different names.
  static std::atomic<unsigned> serial{0};
  const auto stamp = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("cut-bake-test-" + std::to_string(stamp) +
                                     "-" + std::to_string(serial++));
    std::error_code error;
    // Creating is also the test for a free name: an existing directory gives false, and the next
    // attempt takes a new serial.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.generic_string();
      // Other users (a test may run a program as one) may come in.
      fs::permissions(candidate,
                      fs::perms::owner_all | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec,
                      error);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

// Uses error codes throughout, since an exception leaving a destructor would end the test program.
TempDir::~TempDir() {
  std::error_code error;
  // Let a test's read-only directories be emptied.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_directory() follows links, so without the second check a link would have the permissions
    // of its target changed, perhaps outside this tree. A directory is visited before it is
    // entered, so the change comes in time.
    if (it->is_directory(error) && !it->is_symlink(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      error);
  }
  fs::remove_all(path_, error);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed too, so this one check covers it.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take raw bytes, white space included; an empty file gives empty Bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  std::error_code error;
  // The status is the link's own, so a link whose target is gone still exists.
  return fs::exists(fs::symlink_status(path, error));
}

namespace {

void snapshot_into(const fs::path& root, const fs::path& dir, Tree* tree) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    // Lexically: fs::relative() would follow a symbolic link and name
    // what it points to.
    const std::string relative =
        entry.path().lexically_relative(root).generic_string();
    const fs::file_status status = entry.symlink_status(error);
    // Tested first, and on the link's own status, so a link to a directory is recorded but never
    // entered, and a cycle of links cannot recurse.
    if (fs::is_symlink(status)) {
      const std::string text =
          "-> " + fs::read_symlink(entry.path(), error).generic_string();
      (*tree)[relative] = Bytes(text.begin(), text.end());
    } else if (fs::is_directory(status)) {
      (*tree)[relative + "/"] = {};
      // root stays the same at every depth, so keys remain relative to the top.
      snapshot_into(root, entry.path(), tree);
    } else {
      (*tree)[relative] = read_file(entry.path().string());
    }
  }
}

}  // namespace

Tree snapshot(const std::string& root) {
  Tree tree;
  snapshot_into(root, root, &tree);
  return tree;
}

std::string make_deep_directory(const std::string& root, size_t length) {
  std::string path;
  while (path.size() <= length) {
    // Parts of 200 bytes stay below the usual 255-byte limit on one name. The path grows 200, 401,
    // 602: a length of 400 returns 401 bytes.
    path += (path.empty() ? "" : "/") + std::string(200, 'd');
    std::error_code error;
    // Makes one level at a time, and a level already there counts as a failure, so root must exist
    // without such a chain in it.
    if (!fs::create_directory(root + "/" + path, error))
      throw std::runtime_error("cannot make " + path);
  }
  return path;
}
