// The intent record a run keeps in its own directory while it works, so
// that the next run there can put right what a killed one left. Lines of
// text, each path on a line of its own, every path in full in the host's
// own form (a later run may start in another current directory):
//
//   run                      written whole, before the first temporary file
//   dir DIRECTORY            one for every directory the run makes files in
//   dirs end
//   plan                     added whole, just before the group goes into place
//   file EXISTED ID          per output: 1 or 0, and the old file's ID
//   TARGET
//   TEMPORARY
//   plan end
//
// A record without "dirs end" is from a run that died before its first
// temporary file; a plan without "plan end", from one that died before
// anything went into place. What a host does with a record is its own;
// the text is the same on every host.
#ifndef HOST_RUN_RECORD_H_
#define HOST_RUN_RECORD_H_

#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// The record's first part, for these directories.
std::string record_head(const std::vector<std::string>& directories);
// Its second part, for the group about to go into place.
std::string record_plan_text(const std::vector<PlannedFile>& files);

struct RunRecord {
  std::vector<std::string> directories;
  bool whole = false;  // "dirs end" was written
  std::vector<PlannedFile> plan;
  bool planned = false;  // "plan end" was written
};
RunRecord parse_record(const std::string& text);

}  // namespace host

#endif  // HOST_RUN_RECORD_H_
