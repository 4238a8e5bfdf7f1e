#include "host/repair.h"


namespace host {

namespace {

enum class State {
  kPlaced,   // the target holds the new bytes
  kWaiting,  // the temporary file does
  kOld,      // the target is the file that was there (or none was), and
             // the new bytes are gone: undone, or never placed
  kUsers,    // the target is neither: the user's since
  kAside,    // no target, its old file aside under the kept name, and the
             // new bytes gone: a replacement could not put it back
};

// Keeps the slash, so that a temporary or kept name can be appended: "sub/a" gives "sub/", and "a"
// gives an empty string.
std::string directory_part(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// Kind and size are checked first, so a file is read and hashed only when both already match.
bool holds(RepairPlace& place, const std::string& name, uint64_t size,
           uint64_t hash) {
  const RepairPlace::Entry entry = place.look(name);
  uint64_t value;
  return entry.kind == RepairPlace::Entry::kFile && entry.size == size &&
         place.hash(name, &value) && value == hash;
}

}  // namespace

RepairOutcome repair(const RunRecord& record, RepairPlace& place) {
  using Kind = RepairPlace::Entry::Kind;
  RepairOutcome outcome;
  std::vector<std::string> kept_for_the_user;
  // A subdirectory reached through a link is another directory, whose
  // files this record cannot name.
  for (const std::string& sub : record.subdirectories) {
    if (!place.is_directory(sub)) return outcome;
  }
  outcome.trusted = true;
  if (record.planned) {
    std::vector<State> states;
    bool finish = record.settled;
    for (const RecordEntry& file : record.plan) {
      const std::string temp = directory_part(file.name) +
                               temporary_name(record.mark, file.serial);
      // A link's target under a name of its own is the user's to judge:
      // named to them, with the run's files of it, and never touched.
      if (!is_repairable_name(file.name)) {
        states.push_back(State::kUsers);
        kept_for_the_user.push_back(temp);
        kept_for_the_user.push_back(directory_part(file.name) +
                                    kept_name(record.mark, file.serial));
        continue;
      }
      const RepairPlace::Entry target = place.look(file.name);
      State state = State::kUsers;
      if (holds(place, file.name, file.size, file.hash))
        state = State::kPlaced;
      else if (holds(place, temp, file.size, file.hash))
        state = State::kWaiting;
      else if (file.existed && target.kind == Kind::kNone &&
               place.look(directory_part(file.name) +
                          kept_name(record.mark, file.serial))
                       .kind == Kind::kFile)
        state = State::kAside;
      else if (file.existed ? target.kind == Kind::kFile &&
                                  target.size == file.old_size &&
                                  target.time == file.old_time
                            : target.kind == Kind::kNone)
        state = State::kOld;
      // The user has worked on top of the new files: they stay new.
      finish = finish || state == State::kUsers;
      states.push_back(state);
    }
    for (size_t i = 0; i < record.plan.size(); ++i) {
      const RecordEntry& file = record.plan[i];
      const std::string directory = directory_part(file.name);
      const std::string temp =
          directory + temporary_name(record.mark, file.serial);
      const std::string kept = directory + kept_name(record.mark, file.serial);
      const RepairPlace::Entry target = place.look(file.name);
      switch (states[i]) {
        case State::kPlaced:
          if (finish) break;
          if (!file.existed) {
            place.remove(file.name);
          } else if (place.look(kept).kind == Kind::kFile) {
            place.rename(kept, file.name, true);
          } else if (place.look(temp).kind == Kind::kFile) {
            // The exchange left the old file under the temporary name.
            place.rename(temp, file.name, true);
          }
          break;
        case State::kWaiting: {
          // Killed inside a replacement, between its two steps: the old
          // file is under the kept name alone.
          const bool old_aside = target.kind == Kind::kNone &&
                                 place.look(kept).kind == Kind::kFile;
          if (!finish) {
            if (file.existed && old_aside) place.rename(kept, file.name, false);
            break;
          }
          const bool old_in_place =
              file.existed
                  ? (target.kind == Kind::kFile &&
                     target.size == file.old_size &&
                     target.time == file.old_time) ||
                        old_aside
                  : target.kind == Kind::kNone;
          if (!old_in_place ||
              !place.rename(temp, file.name, target.kind != Kind::kNone))
            outcome.left.push_back(file.name);
          break;
        }
        case State::kAside: place.rename(kept, file.name, false); break;
        case State::kOld: break;
        case State::kUsers: outcome.left.push_back(file.name); break;
      }
    }
  }
  std::vector<std::string> directories = {""};
  for (const std::string& sub : record.subdirectories) directories.push_back(sub);
  for (const std::string& sub : directories) {
    for (const std::string& name : place.hidden_names(sub)) {
      const size_t slash = name.rfind('/');
      const std::string base =
          slash == std::string::npos ? name : name.substr(slash + 1);
      bool kept = false;
      for (const std::string& k : kept_for_the_user) kept = kept || k == name;
      if (!kept && carries_mark(base, record.mark) &&
          place.look(name).kind == Kind::kFile)
        place.remove(name);
    }
  }
  return outcome;
}

std::vector<std::string> remove_left_temporaries(
    RepairPlace& place, const std::vector<std::string>& names,
    const std::string& own_mark, bool* found) {
  using Kind = RepairPlace::Entry::Kind;
  struct Temporary {
    std::string name, partner;
  };
  std::vector<Temporary> temporaries;
  for (const std::string& name : names) {
    const size_t slash = name.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = name.substr(directory.size());
    // ".~MARK-N.tmp" or ".~MARK-N.old.tmp", as the programs spell them
    const size_t dash = base.rfind('-');
    if (base.compare(0, 2, ".~") != 0 || dash == std::string::npos) continue;
    const std::string mark = base.substr(2, dash - 2);
    uint32_t serial;
    if (mark == own_mark || !serial_of(base, mark, &serial)) continue;
    const std::string temp = temporary_name(mark, serial);
    const std::string kept = kept_name(mark, serial);
    if (base != temp && base != kept) continue;
    temporaries.push_back({name, directory + (base == temp ? kept : temp)});
  }
  *found = !temporaries.empty();
  std::vector<std::string> left;
  for (const Temporary& t : temporaries) {
    if (place.look(t.name).kind != Kind::kFile) continue;
    // A target's old file aside with its new one still beside it: the
    // target was between the two, and these two are all there is of it.
    if (place.look(t.partner).kind == Kind::kFile) {
      left.push_back(t.name);
      continue;
    }
    place.remove(t.name);
  }
  return left;
}

}  // namespace host
