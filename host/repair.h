// The repair of what a run killed where it could not clean up (SIGKILL,
// the OOM killer, a time limit) left in one directory, by its intent
// record (run_record.h); the same on every host, which hands it the
// directory as a RepairPlace.
//
// Each target of the record's plan is judged by its bytes: it holds
// exactly what the run placed (placed), or the run's temporary file still
// does (not yet placed), or neither (the user's: saved, renamed over or
// edited since). The group is then made whole: all new when the record
// says it was settling, or when the user has worked on top of the new
// files; all old otherwise. A target is removed or given its old file back
// only while it holds exactly the bytes the run placed, and a temporary
// file goes into a target's place only while that place still holds the
// file that was there before. Whatever else is found at a target is left
// as it is. At the end every file that carries the run's mark, in the
// directory and in its subdirectories of the record, is removed (but
// those of a link's target of a name of its own).
#ifndef HOST_REPAIR_H_
#define HOST_REPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/run_record.h"

namespace host {

// One directory as the repair sees it, by names relative to it ("NAME",
// or "SUB/NAME" in a subdirectory).
class RepairPlace {
 public:
  virtual ~RepairPlace() = default;

  struct Entry {
    enum Kind { kNone, kFile, kOther } kind = kNone;  // kOther: not a
                                                      // regular file
    uint64_t size = 0;
    int64_t time = 0;
  };
  // What is at name, a link not followed.
  virtual Entry look(const std::string& name) = 0;
  // True when sub is a directory itself, not a link to one.
  virtual bool is_directory(const std::string& sub) = 0;
  // The ContentHash of the regular file at name; false when it cannot be
  // read.
  virtual bool hash(const std::string& name, uint64_t* value) = 0;
  // Renames from to to; to may already exist only when replace is true.
  virtual bool rename(const std::string& from, const std::string& to,
                      bool replace) = 0;
  virtual void remove(const std::string& name) = 0;
  // The names (with sub's "SUB/" in front) of this user's files in the
  // directory (sub empty) or in its subdirectory sub that begin with the
  // programs' hidden prefix ".~", the only ones a repair removes.
  virtual std::vector<std::string> hidden_names(const std::string& sub) = 0;
};

struct RepairOutcome {
  bool trusted = false;  // false: no record, nothing was touched
  std::vector<std::string> left;  // targets left as they were found
};

RepairOutcome repair(const RunRecord& record, RepairPlace& place);

// Removes, of names (hidden_names() of a directory the run holds
// locked), the temporary files of the programs' own scheme
// (.~MARK-N.tmp, .~MARK-N.old.tmp) that runs now over left behind: any
// but this run's (own_mark), once the directory's record, if any, has
// been put right. A new file, an old version whose target holds a whole
// file, a record begun and never placed: none is needed. Only where a
// target's new file and its old one are both there under these names
// (killed between the two renames of a replacement) do they stay: their
// names are returned. *found: whether names held any such file.
std::vector<std::string> remove_left_temporaries(
    RepairPlace& place, const std::vector<std::string>& names,
    const std::string& own_mark, bool* found);

}  // namespace host

#endif  // HOST_REPAIR_H_
