#include "host/run_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "host/content_hash.h"
#include "host/repair.h"

namespace {

using host::RecordEntry;
using host::RunRecord;

// The size and hash are fixed, as the text tests need no real contents behind them. A file that
// was not there before has zero for both its old size and its old time.
RecordEntry entry(const std::string& name, bool existed, uint32_t serial) {
  RecordEntry e;
  e.name = name;
  e.existed = existed;
  e.serial = serial;
  e.size = 512;
  e.hash = 0x0123456789abcdefull;
  e.old_size = existed ? 300 : 0;
  e.old_time = existed ? 1700000000123456789 : 0;
  return e;
}

// After the word come the existed flag, the serial, the new size, the hash in 16 hex digits, the
// old size, the old time and the name. Thus "file 1 0 512 ... 300 ..." is entry("paldata.d", true,
// 0).
const char kPlan[] =
    "plan\n"
    "file 1 0 512 0123456789abcdef 300 1700000000123456789 paldata.d\n"
    "file 0 1 512 0123456789abcdef 0 0 F.BM_/Bmp000.bmp\n"
    "plan end\n";

// The order matters: the sub line has to come before a plan that names a file in F.BM_, and settle
// may only follow a finished plan.
std::string whole_record() {
  return host::record_head("k3x9", false) + host::record_sub_text("F.BM_") +
         host::record_plan_text(
             {entry("paldata.d", true, 0), entry("F.BM_/Bmp000.bmp", false, 1)}) +
         host::kRecordSettle;
}

TEST(RunRecord, TextAsTheFormatGivesIt) {
  EXPECT_EQ(host::record_head("k3x9", false), "run k3x9\n");
  EXPECT_EQ(host::record_head("k3x9", true), "run k3x9 linked\n");
  EXPECT_EQ(host::record_sub_text("F.BM_"), "sub F.BM_\n");
  EXPECT_EQ(host::record_plan_text({entry("paldata.d", true, 0),
                                    entry("F.BM_/Bmp000.bmp", false, 1)}),
            kPlan);
  // The name holds the two characters that need escaping here: a bare newline would end the line
  // early, and a bare % would read as the start of an escape. They become %0A and %25.
  RecordEntry odd = entry("a%b\nc.rme", false, 7);
  // The linked flag changes only the first word of the line, from "file" to "link".
  odd.linked = true;
  EXPECT_EQ(host::record_plan_text({odd}),
            "plan\nlink 0 7 512 0123456789abcdef 0 0 a%25b%0Ac.rme\nplan end\n");
  EXPECT_EQ(host::temporary_name("k3x9", 12), ".~k3x9-12.tmp");
  EXPECT_EQ(host::kept_name("k3x9", 12), ".~k3x9-12.old.tmp");
}

// A record cut anywhere, as a killed run leaves it, says no more than its
// whole lines: a plan only once "plan end" is there.
TEST(RunRecord, CutAtEveryLength) {
  const std::string text = whole_record();
  // The offset just past the first line: "run k3x9" and its newline make 9, so a cut at 8 has the
  // whole mark but no line end and is refused.
  const size_t head = text.find('\n') + 1;
  // The 9 is the length of "plan end" with its newline, so this offset is the shortest cut that
  // holds a finished plan.
  const size_t planned = text.find("plan end\n") + 9;
  // Both ends are included: the empty text, which is no record, and the whole text, the one length
  // that counts as settled.
  for (size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    RunRecord record;
    ASSERT_EQ(host::parse_record(text.substr(0, n), {}, &record), n >= head);
    EXPECT_EQ(record.planned, n >= planned);
    EXPECT_EQ(record.settled, n == text.size());
    if (n < head) continue;
    EXPECT_EQ(record.mark, "k3x9");
    if (!record.planned) {
      // File lines already read must not show through: a cut after both of them but before "plan
      // end" still gives an empty plan.
      EXPECT_TRUE(record.plan.empty());
      continue;
    }
    ASSERT_EQ(record.plan.size(), 2u);
    EXPECT_EQ(record.subdirectories, std::vector<std::string>{"F.BM_"});
    const RecordEntry& a = record.plan[0];
    EXPECT_EQ(a.name, "paldata.d");
    EXPECT_TRUE(a.existed);
    EXPECT_EQ(a.size, 512u);
    EXPECT_EQ(a.hash, 0x0123456789abcdefull);
    EXPECT_EQ(a.old_size, 300u);
    EXPECT_EQ(a.old_time, 1700000000123456789);
    EXPECT_EQ(record.plan[1].name, "F.BM_/Bmp000.bmp");
    EXPECT_EQ(record.plan[1].serial, 1u);
  }
}

// What a planted or broken record may try; each is no record at all.
TEST(RunRecord, HostileRecordsAreNoRecords) {
  const std::string head = "run k3x9\n";
  const std::string line = "file 0 1 512 0123456789abcdef 0 0 ";
  const std::string plan = "plan\n" + line + "paldata.d\nplan end\n";
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"an older run's full paths", "run\ndir /home/u/g/\ndirs end\n"},
      {"an absolute path", head + "plan\n" + line + "/home/u/victim.d\nplan end\n"},
      {"a way up", head + "plan\n" + line + "../notes.rme\nplan end\n"},
      {"a way up in a sub", head + "sub ..\n"},
      {"a sub that is no preview folder", head + "sub notes\n"},
      {"a sub with a path", head + "sub a/F.BM_\n"},
      {"a sub named twice", head + "sub F.BM_\nsub F.BM_\n"},
      {"a name of no program", head + "plan\n" + line + "notes.txt\nplan end\n"},
      {"the user's own picture", head + "plan\n" + line + "field.png\nplan end\n"},
      {"a temporary name as a target",
       head + "plan\n" + line + ".~k3x9-4.tmp\nplan end\n"},
      {"a preview in a folder not named",
       head + "plan\n" + line + "F.BM_/Bmp000.bmp\nplan end\n"},
      {"another file in a preview folder",
       head + "sub F.BM_\nplan\n" + line + "F.BM_/notes.bmp\nplan end\n"},
      {"two levels down",
       head + "sub F.BM_\nplan\n" + line + "F.BM_/x/Bmp000.bmp\nplan end\n"},
      {"a link's target with a way up",
       "run k3x9 linked\nplan\nlink 0 1 512 0123456789abcdef 0 0 ../x\n"
       "plan end\n"},
      {"a link's target where no link led the run",
       head + "plan\nlink 0 1 512 0123456789abcdef 0 0 L.tsx\nplan end\n"},
      {"a mark with a path", "run ../x\n"},
      {"an empty mark", "run \n"},
      {"a mark in capitals", "run K3X9\n"},
      {"a word after the mark", "run k3x9 now\n"},
      {"a line of no form", head + "dir /tmp/\n"},
      {"two plans", head + plan + plan},
      {"a line after settle", head + plan + "settle\nsettle\n"},
      {"settle without a plan", head + "settle\n"},
      {"one name twice",
       head + "plan\n" + line + "a.d\n" + line + "a.d\nplan end\n"},
      {"a short hash",
       head + "plan\nfile 0 1 512 0123 0 0 a.d\nplan end\n"},
      {"a signed size",
       head + "plan\nfile 0 1 -512 0123456789abcdef 0 0 a.d\nplan end\n"},
      {"a control character in a name",
       head + "plan\n" + line + "a\x1b.d\nplan end\n"},
      {"an empty name", head + "plan\n" + line + "\nplan end\n"},
      {"too large", head + "sub F.BM_\n" + std::string(host::kMaxRecordBytes, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    RunRecord record;
    EXPECT_FALSE(host::parse_record(c.text, {}, &record));
  }
  // A stream of a file, on Windows.
  RunRecord record;
  const std::string stream = head + "plan\n" + line + "paldata.d:x.d\nplan end\n";
  EXPECT_TRUE(host::parse_record(stream, {}, &record));
  EXPECT_FALSE(host::parse_record(stream, {false}, &record));
}

// An extension alone does not decide it: FIELD.d.png and LEVEL.chips.png pass while field.png does
// not, and Bmp063.bmp passes while field.bmp and Bmp1.bmp do not. Capitals in the extension, as in
// FIELD.RME, are accepted.
TEST(RunRecord, OutputNamesOfEveryProgram) {
  for (const char* name :
       {"paldata.d", "chrdata.d", "FIELD.d", "FIELD.D", "a b.d", "FIELD.d.png",
        "FIELD.d.attr.png", "chrdata.d.png", "FIELD.rme", "FIELD.RME",
        "FIELD.tsx", "FIELD.tmx", "LEVEL.chips.png", "Bmp063.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(host::is_output_name(name));
  }
  for (const char* name : {"field.png", "field.bmp", "notes.txt", "FIELD.tmj",
                           "Bmp1.bmp", "FIELD.d.bak"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(host::is_output_name(name));
  }
  EXPECT_TRUE(host::carries_mark(".~k3x9-0.tmp", "k3x9"));
  EXPECT_TRUE(host::carries_mark(".~k3x9-17.old.tmp", "k3x9"));
  // Near misses: no serial, an empty serial, a leading zero that temporary_name would not write,
  // another mark, a longer ending, and another mark again. Taking one for the run's own would let
  // the repair remove a file that is not its own.
  for (const char* name : {".~k3x9.tmp", ".~k3x9-.tmp", ".~k3x9-01.tmp",
                           ".~k3x-9.tmp", ".~k3x9-1.tmpx", ".~12345-0.tmp"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(host::carries_mark(name, "k3x9"));
  }
}

TEST(ContentHash, SameForAnySplitOfTheBytes) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  ContentHash whole;
  whole.add(bytes.data(), bytes.size());
  for (size_t cut : {0, 1, 5, 31, 32, 33, 100, 999}) {
    SCOPED_TRACE(cut);
    ContentHash parts;
    parts.add(bytes.data(), cut);
    parts.add(bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(parts.value(), whole.value());
    EXPECT_EQ(parts.length(), 1000u);
  }
  // Hashed while copied, in pieces that start and end anywhere in a
  // stripe, and mixed with add(): the same value, and the bytes copied.
  for (size_t piece : {1, 7, 31, 32, 33, 64, 999}) {
    SCOPED_TRACE(piece);
    ContentHash copied;
    std::vector<uint8_t> out(bytes.size(), 0);
    copied.add(bytes.data(), 3);
    std::copy(bytes.begin(), bytes.begin() + 3, out.begin());
    for (size_t at = 3; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      copied.add_copying(bytes.data() + at, n, out.data() + at);
    }
    EXPECT_EQ(copied.value(), whole.value());
    EXPECT_EQ(copied.length(), 1000u);
    EXPECT_EQ(out, bytes);
  }
  // One byte changed, one byte more, or a zero byte more all tell.
  std::vector<uint8_t> other = bytes;
  other[500] ^= 1;
  ContentHash changed, longer;
  changed.add(other.data(), other.size());
  longer.add(bytes.data(), bytes.size());
  const uint8_t zero = 0;
  longer.add(&zero, 1);
  EXPECT_NE(changed.value(), whole.value());
  EXPECT_NE(longer.value(), whole.value());
}

// A directory in memory, as the repair sees one.
class Place final : public host::RepairPlace {
 public:
  // The default time of 1 is the old_time three_files records, so a file counts as untouched until
  // a test gives it another time or other contents.
  struct File {
    std::string bytes;
    int64_t time = 1;
    bool directory = false;
  };
  // Keys are names relative to the directory, with the subdirectory in them. F.BM_ is an entry of
  // its own with the directory flag set, and its files are separate keys such as F.BM_/Bmp000.bmp.
  std::map<std::string, File> files;

  // A missing name gives a default Entry. A directory is reported as kOther, so that it is not
  // taken for a file.
  Entry look(const std::string& name) override {
    Entry e;
    const auto it = files.find(name);
    if (it == files.end()) return e;
    e.kind = it->second.directory ? Entry::kOther : Entry::kFile;
    e.size = it->second.bytes.size();
    e.time = it->second.time;
    return e;
  }
  bool is_directory(const std::string& sub) override {
    const auto it = files.find(sub);
    return it != files.end() && it->second.directory;
  }
  // The name must be there: at() throws otherwise. It never reports failure, so a file that cannot
  // be read is not covered here.
  bool hash(const std::string& name, uint64_t* value) override {
    *value = hash_of(files.at(name).bytes);
    return true;
  }
  // Fails without changing anything when the source is missing, or when the target exists and
  // replace is false. The whole File moves, time included, so an old file put back still matches
  // its recorded old_time.
  bool rename(const std::string& from, const std::string& to,
              bool replace) override {
    if (!files.count(from) || (!replace && files.count(to))) return false;
    files[to] = files[from];
    files.erase(from);
    return true;
  }
  void remove(const std::string& name) override { files.erase(name); }
  // Lists names of every run, not just the one being repaired, so the caller has to sort them by
  // mark. For "F.BM_" the prefix is "F.BM_/.~", and the full keys are returned, in the form
  // remove() takes.
  std::vector<std::string> hidden_names(const std::string& sub) override {
    std::vector<std::string> found;
    const std::string prefix = (sub.empty() ? "" : sub + "/") + ".~";
    for (const auto& [name, file] : files) {
      // A further slash after the prefix would mean a file one level deeper, which does not belong
      // to this listing.
      if (name.compare(0, prefix.size(), prefix) == 0 &&
          name.find('/', prefix.size()) == std::string::npos)
        found.push_back(name);
    }
    return found;
  }

  // Static, so that three_files can compute the hashes for its record without a Place.
  static uint64_t hash_of(const std::string& bytes) {
    ContentHash hash;
    hash.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return hash.value();
  }

  // Leaves out directories and times, so that comparisons look at names and bytes alone.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, file] : files) {
      if (!file.directory) out[name] = file.bytes;
    }
    return out;
  }
};

// The plan of a group of three outputs, two replacing files that were
// there (old1, old2) and one new; its new bytes are new1 to new3.
RunRecord three_files(bool settled) {
  RunRecord record;
  record.mark = "m1";
  record.subdirectories = {"F.BM_"};
  record.planned = true;
  record.settled = settled;
  const char* names[] = {"paldata.d", "chrdata.d", "F.BM_/Bmp000.bmp"};
  for (uint32_t i = 0; i < 3; ++i) {
    RecordEntry e;
    e.name = names[i];
    e.existed = i < 2;
    e.serial = i;
    const std::string bytes = "new" + std::to_string(i + 1);
    e.size = bytes.size();
    e.hash = Place::hash_of(bytes);
    // "old1" is 4 bytes long, and so is "new1"; killed_at leaves both with time 1. Size and time
    // therefore cannot tell the old file from the new one, and only the hash does.
    e.old_size = e.existed ? 4 : 0;
    e.old_time = e.existed ? 1 : 0;
    record.plan.push_back(e);
  }
  return record;
}

using Contents = std::map<std::string, std::string>;

// The directory as runs leave it: killed at some step of the group, then
// perhaps touched by the user.
Place killed_at(int placed, bool exchange) {
  Place place;
  place.files["F.BM_"].directory = true;
  place.files["notes.txt"].bytes = "mine";
  // Carries a different mark, so it must survive each repair; both expected directories list it.
  place.files[".~zz-0.tmp"].bytes = "another run's";
  const char* names[] = {"paldata.d", "chrdata.d", "F.BM_/Bmp000.bmp"};
  const char* temps[] = {".~m1-0.tmp", ".~m1-1.tmp", "F.BM_/.~m1-2.tmp"};
  const char* kept[] = {".~m1-0.old.tmp", ".~m1-1.old.tmp", ""};
  for (int i = 0; i < 3; ++i) {
    const std::string fresh = "new" + std::to_string(i + 1);
    const std::string old = "old" + std::to_string(i + 1);
    if (i >= placed) {
      if (i < 2) place.files[names[i]].bytes = old;
      place.files[temps[i]].bytes = fresh;
      continue;
    }
    place.files[names[i]].bytes = fresh;
    // The third file replaced nothing, so once it is placed no old copy of it remains anywhere.
    if (i < 2) place.files[exchange ? temps[i] : kept[i]].bytes = old;
  }
  return place;
}

// Bmp000.bmp is missing because it did not exist before the run: going back means removing it, not
// restoring it.
const Contents kOld = {{"paldata.d", "old1"}, {"chrdata.d", "old2"},
                       {"notes.txt", "mine"}, {".~zz-0.tmp", "another run's"}};
const Contents kNew = {{"paldata.d", "new1"}, {"chrdata.d", "new2"},
                       {"F.BM_/Bmp000.bmp", "new3"}, {"notes.txt", "mine"},
                       {".~zz-0.tmp", "another run's"}};

TEST(Repair, MakesTheGroupWholeWherePlacesAreAsTheRunLeftThem) {
  for (bool exchange : {true, false}) {
    // Without the settle line even a group with all three files placed goes back to the old ones.
    for (int placed = 0; placed <= 3; ++placed) {
      SCOPED_TRACE(::testing::Message() << "exchange " << exchange << " placed "
                                        << placed);
      Place place = killed_at(placed, exchange);
      const host::RepairOutcome outcome = host::repair(three_files(false), place);
      EXPECT_TRUE(outcome.trusted);
      EXPECT_TRUE(outcome.left.empty());
      EXPECT_EQ(place.contents(), kOld);
    }
    // Killed while the old files went: the group stays new.
    for (int gone = 0; gone <= 2; ++gone) {
      SCOPED_TRACE(gone);
      Place place = killed_at(3, exchange);
      if (gone > 0) place.files.erase(exchange ? ".~m1-0.tmp" : ".~m1-0.old.tmp");
      if (gone > 1) place.files.erase(exchange ? ".~m1-1.tmp" : ".~m1-1.old.tmp");
      host::repair(three_files(true), place);
      EXPECT_EQ(place.contents(), kNew);
    }
  }
}

// Killed while a failed group was undone: a file already given its old
// contents back is the old file, not the user's, and the rest is undone.
TEST(Repair, AGroupKilledWhileItWasUndoneEndsOld) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange);
    Place place = killed_at(2, exchange);
    // With the held copy erased below, this is the state after one file was moved back: chrdata.d
    // is old again with its old size and time, while paldata.d is still new.
    place.files["chrdata.d"].bytes = "old2";
    place.files.erase(exchange ? ".~m1-1.tmp" : ".~m1-1.old.tmp");
    const host::RepairOutcome outcome = host::repair(three_files(false), place);
    EXPECT_TRUE(outcome.left.empty());
    EXPECT_EQ(place.contents(), kOld);
  }
}

// Killed inside a replacement between its two steps (Windows): the old
// file is under the kept name alone, the new one still the temporary file.
TEST(Repair, OldFileUnderItsKeptNameAloneGoesBack) {
  Place place = killed_at(0, false);
  place.files.erase("paldata.d");
  // The new1 bytes are still in .~m1-0.tmp, so the repair must both move this file back and remove
  // that one.
  place.files[".~m1-0.old.tmp"].bytes = "old1";
  host::repair(three_files(false), place);
  EXPECT_EQ(place.contents(), kOld);
}

// A replacement that moved the old file aside and could not put it back,
// nor the new one in its place (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2): the
// run ended with its record kept, and the old file goes back, whether
// the rest of the group was undone or, in a record that says so, settled.
TEST(Repair, AnOldFileLeftAsideGoesBack) {
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled);
    Place place = killed_at(0, false);
    place.files.erase("paldata.d");
    place.files.erase(".~m1-0.tmp");
    place.files[".~m1-0.old.tmp"].bytes = "old1";
    host::repair(three_files(settled), place);
    EXPECT_EQ(place.files["paldata.d"].bytes, "old1");
    EXPECT_EQ(place.files.count(".~m1-0.old.tmp"), 0u);
  }
}

// The user saved over a file the killed run had placed: it stays theirs,
// and the rest of the group is made new around it.
TEST(Repair, FilesTheUserChangedSinceStay) {
  {
    Place place = killed_at(1, true);
    place.files["paldata.d"].bytes = "drawn since";
    place.files["paldata.d"].time = 99;
    const host::RepairOutcome outcome = host::repair(three_files(false), place);
    EXPECT_EQ(outcome.left, std::vector<std::string>{"paldata.d"});
    // The comparison covers the whole directory, so the old1 copy held in .~m1-0.tmp must be gone
    // too, though paldata.d itself was left alone.
    Contents expected = kNew;
    expected["paldata.d"] = "drawn since";
    EXPECT_EQ(place.contents(), expected);
  }
  // And a file the user changed that the run had not yet replaced stays
  // too, when the group is finished.
  Place place = killed_at(1, true);
  // The time stays 1 here, so only the bytes and their length show the change.
  place.files["paldata.d"].bytes = "drawn since";
  place.files["chrdata.d"].bytes = "edited too";
  place.files["chrdata.d"].time = 99;
  const host::RepairOutcome outcome = host::repair(three_files(false), place);
  // The names come in the order of the plan.
  EXPECT_EQ(outcome.left, (std::vector<std::string>{"paldata.d", "chrdata.d"}));
  EXPECT_EQ(place.files["chrdata.d"].bytes, "edited too");
  EXPECT_EQ(place.files["F.BM_/Bmp000.bmp"].bytes, "new3");
}

// A record cut before its plan ends: nothing went into place, and only
// the run's own temporary files go.
TEST(Repair, WithoutAPlanOnlyTheRunsOwnFilesGo) {
  Place place = killed_at(0, true);
  RunRecord record = three_files(false);
  record.planned = false;
  // The mark and the subdirectories stay in the record; they are what leads the repair to
  // .~m1-2.tmp inside F.BM_ when no plan names it.
  record.plan.clear();
  host::repair(record, place);
  EXPECT_EQ(place.contents(), kOld);
}

// A link's target of a name no program writes, killed between the two
// renames of its replacement: the repair names it and touches neither it
// nor the two files that are all there is of it, and neither does the
// removal of left temporary files; one alone of them would go.
TEST(Repair, ALinksTargetOfANameOfItsOwnIsNeverTouched) {
  RunRecord record;
  record.mark = "m1";
  record.linked = true;
  record.planned = true;
  RecordEntry entry;
  entry.name = "data.bin";
  entry.linked = true;
  entry.existed = true;
  entry.size = 3;
  entry.hash = Place::hash_of("new");
  entry.old_size = 3;
  entry.old_time = 1;
  record.plan.push_back(entry);
  Place place;
  place.files[".~m1-0.tmp"].bytes = "new";
  place.files[".~m1-0.old.tmp"].bytes = "old";
  const Contents before = place.contents();
  const host::RepairOutcome outcome = host::repair(record, place);
  EXPECT_TRUE(outcome.trusted);
  EXPECT_EQ(outcome.left, std::vector<std::string>{"data.bin"});
  EXPECT_EQ(place.contents(), before);
  bool found = false;
  EXPECT_EQ(host::remove_left_temporaries(place, place.hidden_names(""), "zz",
                                          &found),
            (std::vector<std::string>{".~m1-0.old.tmp", ".~m1-0.tmp"}));
  EXPECT_TRUE(found);
  EXPECT_EQ(place.contents(), before);
  place.files.erase(".~m1-0.tmp");
  host::remove_left_temporaries(place, place.hidden_names(""), "zz", &found);
  EXPECT_EQ(place.contents(), Contents{});
}

// A record whose subdirectory is a link names files of another directory.
TEST(Repair, ASubdirectoryThroughALinkIsNoRecord) {
  Place place = killed_at(2, true);
  // Makes is_directory false for F.BM_. The entry now also counts as a file in contents(), so the
  // copy to compare with has to be taken after this line.
  place.files["F.BM_"].directory = false;
  const Contents before = place.contents();
  EXPECT_FALSE(host::repair(three_files(false), place).trusted);
  // The files at the top level stay as well, including those with the run's own mark: one bad
  // subdirectory rules out the whole record.
  EXPECT_EQ(place.contents(), before);
}

}  // namespace
