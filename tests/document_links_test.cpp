// The README's and the documents' relative links lead to files, and their
// anchors to headings of those files. The README and docs/ are installed
// side by side into share/doc/, where nothing else of the repository is,
// so a link must also stay among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/files.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool is_fence(const std::string& line) {
  const size_t start = line.find_first_not_of(' ');
  return start != std::string::npos && start < 4 &&
         (line.compare(start, 3, "```") == 0 ||
          line.compare(start, 3, "~~~") == 0);
}

// The lines outside fenced code blocks (a fence's lines become empty, so
// that line numbers stay).
std::vector<std::string> outside_fences(std::vector<std::string> lines) {
  bool in_fence = false;
  for (std::string& line : lines) {
    const bool fence = is_fence(line);
    if (fence || in_fence) line.clear();
    if (fence) in_fence = !in_fence;
  }
  return lines;
}

// A line with its code spans blanked: `[a](b)` there is no link.
std::string without_code(const std::string& line) {
  std::string out = line;
  size_t open = 0;
  while ((open = out.find('`', open)) != std::string::npos) {
    size_t ticks = out.find_first_not_of('`', open);
    if (ticks == std::string::npos) break;
    const std::string fence(ticks - open, '`');
    const size_t close = out.find(fence, ticks);
    if (close == std::string::npos) break;
    for (size_t i = open; i < close + fence.size(); ++i) out[i] = ' ';
    open = close + fence.size();
  }
  return out;
}

// The anchor GitHub gives a heading: lower case, every character but
// letters, digits, spaces, '-' and '_' dropped, spaces as '-'. Bytes of
// other scripts are kept, as their letters are.
std::string slug(const std::string& heading) {
  std::string out;
  for (unsigned char c : heading) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
             c == '_' || c >= 0x80)
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '-';
  }
  return out;
}

// Every anchor of a document's headings; a repeated one gets -1, -2, ….
std::set<std::string> anchors(const std::vector<std::string>& lines) {
  std::set<std::string> found;
  std::map<std::string, int> seen;
  for (const std::string& line : outside_fences(lines)) {
    const size_t hashes = line.find_first_not_of('#');
    if (hashes == 0 || hashes > 6 || hashes == std::string::npos ||
        line[hashes] != ' ')
      continue;
    std::string text = line.substr(hashes + 1);
    while (!text.empty() && (text.back() == '#' || text.back() == ' '))
      text.pop_back();
    const std::string base = slug(text);
    const int n = seen[base]++;
    found.insert(n == 0 ? base : base + "-" + std::to_string(n));
  }
  return found;
}

struct Link {
  int line;
  std::string target;
};

// Inline links and pictures, [text](target "title"), and reference
// definitions, [name]: target.
std::vector<Link> links(const std::vector<std::string>& lines) {
  std::vector<Link> found;
  const std::vector<std::string> prose = outside_fences(lines);
  for (size_t i = 0; i < prose.size(); ++i) {
    const std::string line = without_code(prose[i]);
    const int number = static_cast<int>(i + 1);
    for (size_t at = line.find("]("); at != std::string::npos;
         at = line.find("](", at + 2)) {
      const size_t end = line.find(')', at + 2);
      if (end == std::string::npos) break;
      std::string target = line.substr(at + 2, end - at - 2);
      if (!target.empty() && target.front() == '<') {
        target = target.substr(1, target.find('>') - 1);
      } else {
        target = target.substr(0, target.find(' '));
      }
      found.push_back({number, target});
    }
    const size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && start < 4 && line[start] == '[') {
      const size_t colon = line.find("]:", start);
      if (colon != std::string::npos) {
        std::istringstream rest(line.substr(colon + 2));
        std::string target;
        rest >> target;
        found.push_back({number, target});
      }
    }
  }
  return found;
}

bool is_external(const std::string& target) {
  const size_t colon = target.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool scheme =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!scheme) return false;
  }
  return true;
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The documents of a tree laid out as the repository is: README.md and
// every .md of docs/.
std::vector<fs::path> documents(const fs::path& root) {
  std::vector<fs::path> found{root / "README.md"};
  if (fs::is_directory(root / "docs"))
    for (const auto& entry : fs::directory_iterator(root / "docs"))
      if (entry.path().extension() == ".md") found.push_back(entry.path());
  std::sort(found.begin() + 1, found.end());
  return found;
}

// What is wrong with the documents' links under root, one line for each,
// as "FILE:LINE: TARGET: what".
std::vector<std::string> broken_links(const fs::path& root) {
  const fs::path top = fs::weakly_canonical(root);
  const fs::path docs = top / "docs";
  std::vector<std::string> problems;
  for (const fs::path& document : documents(top)) {
    const std::string name = document.lexically_relative(top).generic_string();
    for (const Link& link : links(lines_of(document))) {
      const std::string where =
          name + ":" + std::to_string(link.line) + ": " + link.target + ": ";
      if (link.target.empty()) {
        problems.push_back(where + "an empty link");
        continue;
      }
      if (is_external(link.target)) continue;
      const size_t hash = link.target.find('#');
      const std::string path = percent_decoded(link.target.substr(0, hash));
      if (!path.empty() && path.front() == '/') {
        problems.push_back(where + "an absolute path");
        continue;
      }
      const fs::path file =
          path.empty() ? document
                       : fs::weakly_canonical(document.parent_path() / path);
      if (!fs::is_regular_file(file)) {
        problems.push_back(where + "no such file");
        continue;
      }
      const std::string relative_to_docs =
          file.lexically_relative(docs).generic_string();
      if (file != top / "README.md" &&
          (relative_to_docs.empty() || relative_to_docs.rfind("..", 0) == 0)) {
        problems.push_back(where + "neither the README nor in docs/");
        continue;
      }
      if (hash == std::string::npos || file.extension() != ".md") continue;
      const std::string anchor = link.target.substr(hash + 1);
      if (anchors(lines_of(file)).count(anchor) == 0)
        problems.push_back(where + "no such heading");
    }
  }
  return problems;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(DocumentLinks, LeadToFiles) {
  const fs::path root = fs::path(DOCS_DIR).parent_path();
  ASSERT_TRUE(fs::is_regular_file(root / "README.md")) << root;
  EXPECT_EQ(joined(broken_links(root)), "");
}

// A small tree with one link of each kind, good and bad, so that the test
// above cannot pass by finding no link at all.
TEST(DocumentLinks, FindsEachKindOfBrokenLink) {
  TempDir dir;
  fs::create_directories(dir / "docs");
  fs::create_directories(dir / "host");
  write_file(dir / "host/texts.h", std::string("\n"));
  write_file(dir / "docs/field.d.png", std::string(""));
  write_file(dir / "docs/tiled.md",
             std::string("# Tiled\n\n## What MAPBAKE reads, and refuses\n"
                         "## Walls\n## Walls\n"
                         "[Back](../README.md#quick-start)\n"));
  write_file(
      dir / "README.md",
      std::string("# Title\n"
                  "## Quick start\n"
                  "![The map](docs/field.d.png)\n"
                  "[Refusals](docs/tiled.md#what-mapbake-reads-and-refuses) "
                  "[Walls again](docs/tiled.md#walls-1)\n"
                  "[Up](#quick-start) [Web](https://example.org/x)\n"
                  "`[in code](missing.md)`\n"
                  "```\n[in a fence](missing.md)\n```\n"
                  "[Languages](docs/languages.md) [Gone](#gone)\n"
                  "[Texts](host/texts.h) [Root](/docs/tiled.md)\n"
                  "[Heading](docs/tiled.md#walls-2)\n"
                  "[ref]: docs/web.md\n"));
  EXPECT_EQ(joined(broken_links(dir.path())),
            "README.md:10: docs/languages.md: no such file\n"
            "README.md:10: #gone: no such heading\n"
            "README.md:11: host/texts.h: neither the README nor in docs/\n"
            "README.md:11: /docs/tiled.md: an absolute path\n"
            "README.md:12: docs/tiled.md#walls-2: no such heading\n"
            "README.md:13: docs/web.md: no such file\n");
}

}  // namespace
