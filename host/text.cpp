#include "host/text.h"

#include <cstdint>
#include <unordered_map>

namespace {

#include "host/cp932_table.inc"

TextForm& form() {
  static TextForm the_form;
  return the_form;
}

// Each Japanese text in the run's character set, made the first time it
// is printed; the map's values stay where they are.
std::unordered_map<const char*, std::string>& converted() {
  static std::unordered_map<const char*, std::string> texts;
  return texts;
}

void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

Text::operator const char*() const {
  const TextForm& f = form();
  if (f.language == Language::kEnglish || f.charset == Charset::kShiftJis)
    return f.language == Language::kEnglish ? english : japanese;
  auto found = converted().find(japanese);
  if (found == converted().end()) {
    std::string text;
    const bool made = f.charset == Charset::kUtf8
                          ? shift_jis_to_utf8(japanese, &text)
                          : f.convert && f.convert(japanese, &text);
    // A text the character set cannot hold is printed in English.
    found = converted().emplace(japanese, made ? text : english).first;
  }
  return found->second.c_str();
}

ExtraText::operator const char*() const {
  if (form().listing) return "";
  return Text{japanese, english};
}

void set_text_form(const TextForm& new_form) {
  form() = new_form;
  converted().clear();
}

const TextForm& text_form() { return form(); }

std::string shown_name(std::string_view name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    out += "\\x";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

bool shift_jis_to_utf8(std::string_view shift_jis, std::string* utf8) {
  utf8->clear();
  for (size_t i = 0; i < shift_jis.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(shift_jis[i]);
    if (byte < 0x80) {
      utf8->push_back(static_cast<char>(byte));
    } else if (byte >= 0xA1 && byte <= 0xDF) {  // half-width katakana
      append_utf8(0xFF61 + (byte - 0xA1), utf8);
    } else {
      const uint8_t row = kCp932Rows[byte - 0x80];
      if (row == 0xFF || i + 1 == shift_jis.size()) return false;
      const uint8_t trail = static_cast<uint8_t>(shift_jis[++i]);
      if (trail < 0x40 || trail > 0xFC) return false;
      const char32_t c = kCp932Table[row][trail - 0x40];
      if (c == 0) return false;
      append_utf8(c, utf8);
    }
  }
  return true;
}
