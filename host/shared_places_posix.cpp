// What a run may follow and replace in directories that other users
// share, on POSIX hosts: the kernel's rule for links in sticky
// directories applied by the programs themselves (shared_directory.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_posix.h"
#include "host/shared_directory.h"

namespace host {

using namespace posix;

namespace {

ProbeRefusal refusal;

// The directories found clean: not walked again.
std::vector<std::string> clean;

}  // namespace

bool posix::refuse(Refusal why, const std::string& path) {
  refusal.why = why;
  refusal.path = path;
  return false;
}

void posix::clear_refusal() { refusal = ProbeRefusal{}; }

// The directory that holds a link, as the rule for shared directories
// sees it.
bool posix::may_follow(const std::string& link_path, const struct stat& link) {
  if (link.st_uid == user()) return true;
  std::string directory = directory_of(link_path);
  if (directory.empty()) directory = ".";
  struct stat dir;
  if (::stat(directory.c_str(), &dir) != 0) return false;
  return link_may_be_followed(dir.st_mode, dir.st_uid, link.st_uid, user());
}

// Walks directory (empty, or ending in '/') one name at a time, as the
// system will on every open in it, and refuses the first link on the way
// that the rule for shared directories would not follow, and the first
// directory it would not use. A directory
// found clean is not walked again: the previews of a sheet all lie in one.
bool posix::directory_links_allowed(const std::string& directory) {
  for (const std::string& known : clean) {
    if (known == directory) return true;
  }
  std::deque<std::string> rest;
  auto push_front = [&rest](const std::string& path) {
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) names.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    rest.insert(rest.begin(), names.begin(), names.end());
  };
  // A prefix without links, ending in '/' unless it is empty.
  std::string walked = !directory.empty() && directory[0] == '/' ? "/" : "";
  push_front(directory);
  for (int hops = 0; !rest.empty();) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    const std::string path = walked + name;
    struct stat st;
    // What does not exist holds no link; creating a file there fails.
    if (::lstat(path.c_str(), &st) != 0) break;
    if (!S_ISLNK(st.st_mode)) {
      // A directory that another user made in a shared one (a preview
      // folder in /tmp) is theirs to fill with links: the rule for links
      // holds for it too.
      if (S_ISDIR(st.st_mode) && name != ".." && !may_follow(path, st))
        return refuse(Refusal::kForeignDirectory, path);
      walked = path + "/";
      continue;
    }
    if (!may_follow(path, st)) return refuse(Refusal::kForeignLink, path);
    std::string link(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), &link[0], link.size());
    // A loop, or a link that cannot be read, the system reports itself.
    if (n <= 0 || static_cast<size_t>(n) >= link.size() || ++hops > 40) break;
    link.resize(static_cast<size_t>(n));
    if (link[0] == '/') walked = "/";
    push_front(link);
  }
  clean.push_back(directory);
  return true;
}

void posix::note_plain_directory(const std::string& parent,
                                 const std::string& name,
                                 const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || name == "." || name == ".." ||
      !may_follow(parent + name, st))
    return;
  if (!directory_links_allowed(parent)) return clear_refusal();
  clean.push_back(parent + name + "/");
}

// Follows the symbolic link at *path, and any links it leads to, to the
// file itself, which need not exist. *st is the lstat of the end.
bool posix::follow_links(std::string* path, struct stat* st, bool* exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (!may_follow(*path, *st)) return refuse(Refusal::kForeignLink, *path);
    std::string link(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path->c_str(), &link[0], link.size());
      if (n < 0) return false;
      if (static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        break;
      }
      link.resize(2 * link.size());
    }
    *path = link[0] == '/' ? link : directory_of(*path) + link;
    if (::lstat(path->c_str(), st) != 0) {
      *exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      return true;
    }
  }
  return false;
}

// A replacement renames over the target, which a sticky directory (as
// /tmp) allows only to the file's owner, the directory's owner and root.
bool posix::may_replace(const std::string& path, const struct stat& file) {
  if (user() == 0 || file.st_uid == user()) return true;
  std::string directory = directory_of(path);
  if (directory.empty()) directory = ".";
  struct stat dir;
  if (::stat(directory.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & S_ISVTX) && dir.st_uid != user()) return false;
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

const ProbeRefusal& last_refusal() { return refusal; }

}  // namespace host
