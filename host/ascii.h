// ASCII letters without regard to their case, as the programs compare the
// extensions of file names, the names of layers and XML's own names: A to
// Z are a to z, and every other byte (a Shift-JIS or UTF-8 one included)
// stands for itself. No locale takes part.
#ifndef HOST_ASCII_H_
#define HOST_ASCII_H_

#include <cstddef>
#include <string_view>

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a,
                                          std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool ends_with_ignoring_ascii_case(std::string_view text,
                                             std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()),
                                    suffix);
}

#endif  // HOST_ASCII_H_
