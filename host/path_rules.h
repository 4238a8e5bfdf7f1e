// How a host's paths are split: the bytes that end a directory part, and
// the lead bytes of its multibyte code page, whose next byte is never a
// separator. A Japanese Windows passes paths in Shift-JIS, where 0x5C
// ('\') is also the second byte of characters such as 表 (95 5C) and ソ
// (83 5C); in UTF-8, as on POSIX hosts, no byte of a character can be
// taken for one.
#ifndef HOST_PATH_RULES_H_
#define HOST_PATH_RULES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

struct PathRules {
  std::string_view separators;
  bool (*is_lead_byte)(uint8_t byte);  // null: every byte stands alone
};

// The separators of DOS paths; a POSIX host adds '/'.
constexpr std::string_view kDosSeparators = ":\\";
// Windows takes '/' as a separator everywhere, and users of its POSIX-like
// shells and build tools type it. It is never the second byte of a
// two-byte character, so the lead-byte rule holds as it is.
constexpr std::string_view kWindowsSeparators = ":\\/";

// The first byte of a two-byte Shift-JIS (code page 932) character.
inline bool is_shift_jis_lead_byte(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Where the name part of path begins: just past its last separator, 0
// when there is none. Read forwards, so that the second byte of a
// two-byte character is passed over with its first.
inline size_t name_start(std::string_view path, const PathRules& rules) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (rules.is_lead_byte && rules.is_lead_byte(static_cast<uint8_t>(path[i])))
      ++i;
    else if (rules.separators.find(path[i]) != std::string_view::npos)
      start = i + 1;
  }
  return start;
}

#endif  // HOST_PATH_RULES_H_
