// The intent record: a small hidden file, ".~run.tmp", that a run keeps in
// each directory it writes in, so that the next run there can put right
// what a killed one left. It is data about that one directory, and its
// reader trusts nothing in it: every name is relative to the directory
// and is either an output's name as the programs form it or a name of the
// run's own temporary scheme. Lines of text, each ended by '\n', added as
// the run goes:
//
//   run MARK [linked]   first, before the run's first temporary file
//                       there. MARK (1 to 32 of 0-9 and a-z) is the run's
//                       mark, which each of its temporary names carries:
//                       .~MARK-N.tmp, and .~MARK-N.old.tmp for a target's
//                       old file while the group is settled. "linked": a
//                       followed link led the run into this directory.
//   sub NAME            a subdirectory the run makes files in (a preview
//                       folder, NAME.BM_), before its first file there
//   plan                the group, just before it goes into place:
//   file E N SIZE HASH OLDSIZE OLDTIME NAME
//                       one line a target in this directory. E: 1 when a
//                       file was there before, else 0. N: the serial of
//                       its temporary file. SIZE and HASH (16 hexadecimal
//                       digits, ContentHash): the bytes the run placed.
//                       OLDSIZE and OLDTIME: the size and modification time
//                       of the file that was there (0 0 when none). NAME:
//                       the output's name, or SUB/Bmp000.bmp for a preview
//                       in a subdirectory of a "sub" line.
//   link E N SIZE HASH OLDSIZE OLDTIME NAME
//                       the same for a target that a followed link leads
//                       to, whose name is the link's target's own: only
//                       in a record whose first line says "linked". A
//                       name that is no output's is never removed or
//                       replaced by a repair, only named to the user.
//   plan end
//   settle              the whole group is in place; the old files go
//
// Numbers are decimal unless said otherwise. In a name, '%' and the bytes
// 0x00 to 0x1F and 0x7F are written as %XX. A line cut short (the last,
// without its '\n') was never written: a record cut at any length is
// what a killed run leaves, and says no more than its whole lines. A
// plan without "plan end" is from a run that died before anything went
// into place. Anything else is no record: a line of another form, a
// name outside these rules, a second plan, or more than kMaxRecordBytes.
#ifndef HOST_RUN_RECORD_H_
#define HOST_RUN_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

constexpr char kRecordName[] = ".~run.tmp";
// A run writes at most a few kilobytes; a larger record is no run's.
constexpr size_t kMaxRecordBytes = 1024 * 1024;

// One target of the group, as the record names it.
struct RecordEntry {
  std::string name;      // relative to the record's directory
  bool linked = false;   // reached through a followed link
  bool existed = false;  // a file was there before
  uint32_t serial = 0;   // of its temporary file
  uint64_t size = 0;     // of the bytes the run placed
  uint64_t hash = 0;
  uint64_t old_size = 0;  // of the file that was there
  int64_t old_time = 0;
};

struct RunRecord {
  std::string mark;
  bool linked = false;
  std::vector<std::string> subdirectories;
  std::vector<RecordEntry> plan;
  bool planned = false;  // "plan end" was written
  bool settled = false;  // "settle" was written
};

// What the record says of a file of the group, named name in its
// directory, whose temporary file has the serial given.
RecordEntry record_entry(const PlannedFile& file, const std::string& name,
                         uint32_t serial);

// The record's lines, as the run adds them.
std::string record_head(const std::string& mark, bool linked);
std::string record_sub_text(const std::string& name);
std::string record_plan_text(const std::vector<RecordEntry>& plan);
constexpr char kRecordSettle[] = "settle\n";

// What a host's names may hold: on Windows no ':', which would name a
// stream of a file.
struct NameRules {
  bool colon_allowed = true;
};

// Reads a record; false when the text is no record by the rules above.
bool parse_record(const std::string& text, const NameRules& rules,
                  RunRecord* record);

// True when name is one the programs give an output: paldata.d,
// chrdata.d, NAME.d, NAME.d.png, NAME.d.attr.png, NAME.rme, NAME.tsx,
// NAME.tmx, NAME.chips.png, BmpNNN.bmp (the suffixes in any case).
bool is_output_name(const std::string& name);
// True when a repair may remove, replace or put back the file of a
// record's entry named name: an output's name in the record's directory,
// or a preview's in one of its subdirectories ("SUB/BmpNNN.bmp").
bool is_repairable_name(const std::string& name);

// The run's temporary names, in a directory: ".~MARK-N.tmp", and the name
// that holds a target's old file while a group is settled.
std::string temporary_name(const std::string& mark, uint32_t serial);
std::string kept_name(const std::string& mark, uint32_t serial);
// True when name is one of the run's temporary names (the record's own
// temporary name included).
bool carries_mark(const std::string& name, const std::string& mark);
// The serial of one of the run's temporary names, or false.
bool serial_of(const std::string& name, const std::string& mark,
               uint32_t* serial);

// A fresh mark for this run, from values that differ from run to run.
std::string make_mark(uint64_t process_id, uint64_t time, uint64_t extra);

}  // namespace host

#endif  // HOST_RUN_RECORD_H_
