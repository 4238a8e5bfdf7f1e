/*
 * Turns a run's plan into the lines of a text record, reads such a record back, and makes and
 * recognises the names of the run's temporary files. The text is a head line with the run's mark,
 * then sub lines, then a block from "plan" to "plan end" with one line per file, then perhaps
 * "settle"; parse_record() takes them in that order only. The mark and an entry's serial together
 * form a temporary name, so serial_of() leads from such a name back to its entry. Nothing here
 * opens a file or keeps state between calls.
 */
#include "host/run_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/ascii.h"

namespace host {

namespace {

// Keeps a name on one line: control bytes, DEL and the percent sign itself become a percent sign
// and two hex digits, so a newline is written as %0A. Spaces and bytes from 0x80 up pass
// unchanged.
std::string escaped(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of escaped(). A raw control byte is refused, since escaped() never leaves one. A
// decoded one is let through, even a NUL, so callers still have to run is_plain() on the result.
bool unescaped(const std::string& text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (text[i] != '%') {
      *name += text[i];
      continue;
    }
    // Both digits must be there: "%0A" has size 3 and passes at i = 0, while "%0" has size 2 and
    // is refused.
    if (i + 2 >= text.size()) return false;
    const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A preview's name: Bmp and three digits, as the programs number chips.
bool is_preview_name(const std::string& name) {
  return name.size() == 10 && name.compare(0, 3, "Bmp") == 0 &&
         is_digit(name[3]) && is_digit(name[4]) && is_digit(name[5]) &&
         name.compare(6, 4, ".bmp") == 0;
}

// A name of one entry of the directory itself: no separator, no way up,
// none of the programs' own hidden names.
bool is_plain(const std::string& name, const NameRules& rules) {
  if (name.empty() || name == "." || name == ".." ||
      name.compare(0, 2, ".~") == 0)
    return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || (c == ':' && !rules.colon_allowed))
      return false;
  }
  return true;
}

// A mark becomes part of file names and of the head line, so it may hold no space, dash, dot or
// separator.
bool is_mark(const std::string& mark) {
  if (mark.empty() || mark.size() > 32) return false;
  for (const char c : mark) {
    if (!is_digit(c) && !(c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

bool unsigned_number(const std::string& text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (!is_digit(c)) return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With the limit 4294967295 and v at 429496729, a
    // next digit 5 gives (limit - 5) / 10 = 429496729 and passes; a 6 gives 429496728 and is
    // refused.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// The magnitude is held to INT64_MAX, so the negation cannot overflow; INT64_MIN itself is
// refused, and so is a lone "-".
bool signed_number(const std::string& text, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude;
  if (!unsigned_number(negative ? text.substr(1) : text,
                       static_cast<uint64_t>(INT64_MAX), &magnitude))
    return false;
  *value = negative ? -static_cast<int64_t>(magnitude)
                    : static_cast<int64_t>(magnitude);
  return true;
}

// Takes just the form that record_plan_text() writes: 16 digits, zero-padded, in lower case.
bool hash_number(const std::string& text, uint64_t* value) {
  if (text.size() != 16) return false;
  uint64_t v = 0;
  for (const char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0 || (c >= 'A' && c <= 'F')) return false;
    v = v << 4 | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// Splits "A B C rest of the line" into count fields and the rest.
bool fields(const std::string& line, size_t count,
            std::vector<std::string>* parts, std::string* rest) {
  parts->clear();
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t space = line.find(' ', at);
    if (space == std::string::npos) return false;
    parts->push_back(line.substr(at, space - at));
    at = space + 1;
  }
  *rest = line.substr(at);
  return true;
}

bool entry_line(const std::string& line, const RunRecord& record,
                const NameRules& rules, RecordEntry* entry) {
  std::vector<std::string> parts;
  std::string rest;
  // The name comes last and unsplit, so it may contain spaces. A doubled space before it yields an
  // empty field, which the checks below refuse.
  if (!fields(line, 7, &parts, &rest)) return false;
  if (parts[0] != "file" && parts[0] != "link") return false;
  entry->linked = parts[0] == "link";
  // Only a run that a followed link led into has targets of links here.
  if (entry->linked && !record.linked) return false;
  if (parts[1] != "0" && parts[1] != "1") return false;
  entry->existed = parts[1] == "1";
  uint64_t serial;
  if (!unsigned_number(parts[2], UINT32_MAX, &serial) ||
      !unsigned_number(parts[3], UINT64_MAX, &entry->size) ||
      !hash_number(parts[4], &entry->hash) ||
      !unsigned_number(parts[5], UINT64_MAX, &entry->old_size) ||
      !signed_number(parts[6], &entry->old_time))
    return false;
  entry->serial = static_cast<uint32_t>(serial);
  std::string name;
  if (!unescaped(rest, &name)) return false;
  // A name in a subdirectory the record named: a preview, or the target
  // of a link there.
  const size_t slash = name.find('/');
  std::string sub, base = name;
  if (slash != std::string::npos) {
    sub = name.substr(0, slash);
    base = name.substr(slash + 1);
    bool known = false;
    for (const std::string& s : record.subdirectories) known = known || s == sub;
    if (!known) return false;
  }
  // Only the first slash was split off, so a second one is still in base and fails here.
  if (!is_plain(base, rules)) return false;
  // A link's target may have a name of its own, which the repair leaves
  // alone (is_repairable_name).
  if (!entry->linked && !is_repairable_name(name)) return false;
  entry->name = name;
  return true;
}

}  // namespace

RecordEntry record_entry(const PlannedFile& file, const std::string& name,
                         uint32_t serial) {
  RecordEntry entry;
  entry.name = name;
  entry.linked = file.followed;
  entry.existed = file.existed;
  entry.serial = serial;
  entry.size = file.size;
  entry.hash = file.hash;
  entry.old_size = file.old_size;
  entry.old_time = file.old_time;
  return entry;
}

// parse_record() compares this line exactly: the mark "ab1" gives "run ab1" or "run ab1 linked".
std::string record_head(const std::string& mark, bool linked) {
  return "run " + mark + (linked ? " linked\n" : "\n");
}

std::string record_sub_text(const std::string& name) {
  return "sub " + escaped(name) + "\n";
}

// The order of the seven fields before the name is the one entry_line() reads; change both
// together.
std::string record_plan_text(const std::vector<RecordEntry>& plan) {
  std::string text = "plan\n";
  // Holds only the word and the numbers, at most 98 characters. The name is appended outside it,
  // so its length does not matter.
  char line[160];
  for (const RecordEntry& entry : plan) {
    std::snprintf(line, sizeof line,
                  "%s %d %" PRIu32 " %" PRIu64 " %016" PRIx64 " %" PRIu64
                  " %" PRId64 " ",
                  entry.linked ? "link" : "file", entry.existed ? 1 : 0,
                  entry.serial, entry.size, entry.hash, entry.old_size,
                  entry.old_time);
    text += line + escaped(entry.name) + "\n";
  }
  return text + "plan end\n";
}

// On false, *record may already be partly filled, even with planned set, so it is to be used only
// after true. True without planned means a valid head with no complete plan.
bool parse_record(const std::string& text, const NameRules& rules,
                  RunRecord* record) {
  *record = RunRecord{};
  if (text.size() > kMaxRecordBytes) return false;
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line. A last line cut short by a dying run is
  // dropped, so "plan en" reads as a plan that never ended.
  for (size_t start = 0, end;
       (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // A record cut within its first line names no mark yet, and no file
  // of the run exists before it is whole.
  if (lines.empty()) return false;
  if (lines[0].compare(0, 4, "run ") != 0) return false;
  const std::string head = lines[0].substr(4);
  const size_t space = head.find(' ');
  record->mark = head.substr(0, space);
  if (space != std::string::npos) {
    if (head.substr(space) != " linked") return false;
    record->linked = true;
  }
  if (!is_mark(record->mark)) return false;
  size_t at = 1;
  for (; at < lines.size() && lines[at].compare(0, 4, "sub ") == 0; ++at) {
    std::string name;
    if (!unescaped(lines[at].substr(4), &name) || !is_plain(name, rules) ||
        !ends_with_ignoring_ascii_case(name, ".bm_"))
      return false;
    for (const std::string& known : record->subdirectories) {
      if (known == name) return false;
    }
    record->subdirectories.push_back(name);
  }
  if (at == lines.size()) return true;
  if (lines[at] != "plan") return false;
  std::vector<RecordEntry> plan;
  for (++at; at < lines.size() && lines[at] != "plan end"; ++at) {
    RecordEntry entry;
    if (!entry_line(lines[at], *record, rules, &entry)) return false;
    // Two entries with one serial would claim the same temporary file, and two with one name the
    // same target.
    for (const RecordEntry& known : plan) {
      if (known.name == entry.name || known.serial == entry.serial)
        return false;
    }
    plan.push_back(entry);
  }
  // Died before anything went into place: no plan to act on.
  if (at == lines.size()) return true;
  record->plan = std::move(plan);
  record->planned = true;
  ++at;
  if (at < lines.size() && lines[at] == "settle") {
    record->settled = true;
    ++at;
  }
  return at == lines.size();
}

bool is_repairable_name(const std::string& name) {
  const size_t slash = name.find('/');
  if (slash == std::string::npos) return is_output_name(name);
  return is_preview_name(name.substr(slash + 1));
}

// Apart from previews, only the ending counts, in either case: "x.d.png" is an output name,
// "x.png" is not.
bool is_output_name(const std::string& name) {
  if (is_preview_name(name)) return true;
  for (const char* suffix : {".d", ".d.png", ".d.attr.png", ".rme", ".tsx",
                             ".tmx", ".chips.png"}) {
    if (ends_with_ignoring_ascii_case(name, suffix)) return true;
  }
  return false;
}

std::string temporary_name(const std::string& mark, uint32_t serial) {
  return ".~" + mark + "-" + std::to_string(serial) + ".tmp";
}

// Has to match what kept_name_of() makes of a temporary name in the replacement code:
// ".~ab1-7.tmp" becomes ".~ab1-7.old.tmp".
std::string kept_name(const std::string& mark, uint32_t serial) {
  return ".~" + mark + "-" + std::to_string(serial) + ".old.tmp";
}

bool serial_of(const std::string& name, const std::string& mark,
               uint32_t* serial) {
  const std::string prefix = ".~" + mark + "-";
  if (!is_mark(mark) || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string rest = name.substr(prefix.size());
  // The longer ending is tried first, because a kept name ends in ".tmp" too; cutting only that
  // would leave "7.old", which is no number.
  if (ends_with_ignoring_ascii_case(rest, ".old.tmp"))
    rest.resize(rest.size() - 8);
  else if (ends_with_ignoring_ascii_case(rest, ".tmp"))
    rest.resize(rest.size() - 4);
  else
    return false;
  // One serial has one spelling: "0" is accepted, "07" is not.
  if (rest.size() > 1 && rest[0] == '0') return false;
  uint64_t value;
  if (!unsigned_number(rest, UINT32_MAX, &value)) return false;
  *serial = static_cast<uint32_t>(value);
  return true;
}

bool carries_mark(const std::string& name, const std::string& mark) {
  uint32_t serial;
  return serial_of(name, mark, &serial);
}

std::string make_mark(uint64_t process_id, uint64_t time, uint64_t extra) {
  // The process ID in full (unique among the runs alive at once), then
  // some bits that differ between a process ID's uses.
  uint64_t mixed = time ^ (extra * 0x9E3779B97F4A7C15ull);
  mixed ^= mixed >> 31;
  mixed *= 0xBF58476D1CE4E5B9ull;
  mixed ^= mixed >> 27;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string mark;
  // Lowest digit first, padded with zeros: 1234 = 34 * 36 + 10 gives "ay000000". Eight digits hold
  // values below 36^8, about 2.8 * 10^12, so a 32-bit process ID fits whole. With the six below,
  // the mark has 14 characters that is_mark() accepts.
  for (int i = 0; i < 8; ++i, process_id /= 36) mark += kDigits[process_id % 36];
  for (int i = 0; i < 6; ++i, mixed /= 36) mark += kDigits[mixed % 36];
  return mark;
}

}  // namespace host
