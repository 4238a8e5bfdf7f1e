#include "host/run_record.h"

#include <cstdio>

namespace host {

std::string record_head(const std::vector<std::string>& directories) {
  std::string text = "run\n";
  for (const std::string& directory : directories)
    text += "dir " + directory + "\n";
  return text + "dirs end\n";
}

std::string record_plan_text(const std::vector<PlannedFile>& files) {
  std::string text = "plan\n";
  char line[64];
  for (const PlannedFile& file : files) {
    std::snprintf(line, sizeof line, "file %d %llu\n", file.existed ? 1 : 0,
                  static_cast<unsigned long long>(file.id));
    text += line + file.target + "\n" + file.temp + "\n";
  }
  return text + "plan end\n";
}

RunRecord parse_record(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end;
       (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  RunRecord record;
  size_t at = 1;
  bool whole = !lines.empty() && lines[0] == "run";
  for (; whole && at < lines.size() && lines[at] != "dirs end"; ++at) {
    if (lines[at].compare(0, 4, "dir ") != 0)
      whole = false;
    else
      record.directories.push_back(lines[at].substr(4));
  }
  record.whole = whole && at < lines.size();
  if (!record.whole) return record;
  bool planned = ++at < lines.size() && lines[at] == "plan";
  for (++at; planned && at < lines.size() && lines[at] != "plan end";
       at += 3) {
    PlannedFile file;
    unsigned long long id = 0;
    int existed = 0;
    if (at + 2 >= lines.size() ||
        std::sscanf(lines[at].c_str(), "file %d %llu", &existed, &id) != 2) {
      planned = false;
      break;
    }
    file.existed = existed != 0;
    file.id = id;
    file.target = lines[at + 1];
    file.temp = lines[at + 2];
    record.plan.push_back(file);
  }
  record.planned = planned && at < lines.size();
  return record;
}

}  // namespace host
