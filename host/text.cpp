/*
 * Turns the programs' two-language messages, and names that come from outside, into bytes the
 * run's console can show. One shared TextForm steers it all: a Text picks its words by language
 * and listing, then converts Japanese to the console's character set and caches the result. The
 * name functions instead turn control characters into visible escapes. Message conversion to UTF-8
 * and the display of Shift-JIS names share one decoder, so both accept the same characters.
 */
#include "host/text.h"

#include <algorithm>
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
  // The key is the address of the words, not their characters, so a Text must point at strings
  // that stay in place and unchanged, as literals do.
  static std::unordered_map<const char*, std::string> texts;
  return texts;
}

// Writes at most three bytes, so c must be below 0x10000: U+8349 becomes E8 8D 89.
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
  if (f.language == Language::kEnglish) return english;
  const char* words = improved && !f.listing ? improved : japanese;
  if (f.charset == Charset::kShiftJis) return words;
  auto found = converted().find(words);
  if (found == converted().end()) {
    std::string text;
    // With kOther and no convert function, made is false and the English is stored, so a failed
    // conversion is not tried again either.
    const bool made = f.charset == Charset::kUtf8
                          ? shift_jis_to_utf8(words, &text)
                          : f.convert && f.convert(words, &text);
    // A text the character set cannot hold is printed in English.
    found = converted().emplace(words, made ? text : english).first;
  }
  return found->second.c_str();
}

ExtraText::operator const char*() const {
  if (form().listing) return "";
  return Text{japanese, english};
}

void set_text_form(const TextForm& new_form) {
  form() = new_form;
  // The cached strings were made for the old character set. Clearing frees them, so a pointer that
  // a Text gave out earlier must not be used after this call.
  converted().clear();
}

const TextForm& text_form() { return form(); }

namespace {

void append_escaped(std::string_view bytes, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    *out += "\\x";
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 0xF]);
  }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The character that the Shift-JIS text holds at its start, and how many
// bytes it takes; a length of 0 where the bytes start no character.
struct Decoded {
  char32_t c = 0;
  size_t length = 0;
};

// Reads text[0] unchecked, so text must not be empty; the callers' loops see to that.
Decoded decode_shift_jis(std::string_view text) {
  const uint8_t byte = static_cast<uint8_t>(text[0]);
  if (byte < 0x80) return {byte, 1};
  if (byte >= 0xA1 && byte <= 0xDF)  // half-width katakana
    return {static_cast<char32_t>(0xFF61 + (byte - 0xA1)), 1};
  // 0xFF marks a byte that leads no pair, and must be ruled out before row is used as an index.
  const uint8_t row = kCp932Rows[byte - 0x80];
  if (row == 0xFF || text.size() < 2) return {};
  const uint8_t trail = static_cast<uint8_t>(text[1]);
  // Keeps the column index below within 0 to 0xBC.
  if (trail < 0x40 || trail > 0xFC) return {};
  const char32_t c = kCp932Table[row][trail - 0x40];
  if (c == 0) return {};
  return {c, 2};
}

}  // namespace

std::string shown_name(std::string_view name) {
  const bool utf8 = form().charset == Charset::kUtf8;
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    // C2 9B is escaped as a pair, while C2 A9, or a C2 that ends the name, passes unchanged.
    if (utf8 && byte == 0xC2 && i + 1 < name.size() &&
        static_cast<uint8_t>(name[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(name[i + 1]) <= 0x9F) {
      append_escaped(name.substr(i, 2), &out);
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      append_escaped(name.substr(i, 1), &out);
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::string shown_path(std::string_view path) {
  std::string out = shown_name(path);
  if (form().language == Language::kEnglish && form().separator != '\\')
    std::replace(out.begin(), out.end(), '\\', form().separator);
  return out;
}

std::string shown_shift_jis(std::string_view name) {
  if (form().charset != Charset::kUtf8) return shown_name(name);
  std::string out;
  // Two Shift-JIS bytes mostly become three in UTF-8; this is only a first guess, and out still
  // grows when escapes need more.
  out.reserve(name.size() * 3 / 2);
  for (size_t i = 0; i < name.size();) {
    const Decoded d = decode_shift_jis(name.substr(i));
    if (d.length == 0 || is_control(d.c)) {
      // A byte that starts no character stands alone: the next one may.
      const size_t n = d.length == 0 ? 1 : d.length;
      append_escaped(name.substr(i, n), &out);
      i += n;
      continue;
    }
    append_utf8(d.c, &out);
    i += d.length;
  }
  return out;
}

// On failure utf8 keeps what was decoded before the bad byte, so a caller must discard it.
bool shift_jis_to_utf8(std::string_view shift_jis, std::string* utf8) {
  utf8->clear();
  for (size_t i = 0; i < shift_jis.size();) {
    const Decoded d = decode_shift_jis(shift_jis.substr(i));
    if (d.length == 0) return false;
    append_utf8(d.c, utf8);
    i += d.length;
  }
  return true;
}
