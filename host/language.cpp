/*
 * Turns the locale variables into a language and a codeset in two steps: locale_variables() copies
 * the environment into a LocaleVariables, and asked_language() and asked_codeset() work on that
 * value alone, so they give the same answer for the same strings. Both pick their locale through
 * first_set() and compare names in folded form.
 */
#include "host/language.h"

#include <cstdlib>

#include "host/ascii.h"

namespace {

// Unset and empty both become "", which first_set() then skips alike.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Returns a reference to one of its arguments, c even when it is empty, so the arguments must
// outlive the result; asked_codeset() keeps a view into it.
const std::string& first_set(const std::string& a, const std::string& b,
                             const std::string& c) {
  return !a.empty() ? a : !b.empty() ? b : c;
}

// Lower case, without '-' and '_': "Shift_JIS" and "shift-jis" meet.
std::string folded(std::string_view name) {
  std::string result;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    result.push_back(ascii_lower(c));
  }
  return result;
}

// "ja" of "ja_JP.UTF-8@x".
std::string_view language_part(std::string_view locale) {
  return locale.substr(0, locale.find_first_of("_.@"));
}

bool is_c(std::string_view locale) {
  return language_part(locale) == "C" || language_part(locale) == "POSIX";
}

AskedLanguage language_named(std::string_view locale) {
  return folded(language_part(locale)) == "ja" ? AskedLanguage::kJapanese
                                               : AskedLanguage::kEnglish;
}

}  // namespace

AskedLanguage asked_language(const LocaleVariables& v) {
  const std::string& messages = first_set(v.lc_all, v.lc_messages, v.lang);
  if (messages.empty()) return AskedLanguage::kNone;
  // Tested before LANGUAGE, so a list cannot override C; "C.UTF-8" counts as C here, though
  // asked_codeset() takes UTF-8 from it.
  if (is_c(messages)) return AskedLanguage::kJapanese;
  // The first entry in a language the programs speak wins; an entry of
  // any other language has no texts of its own here and is passed over,
  // and a list of only such languages gets English.
  std::string_view list = v.language;
  bool listed = false;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    // Without the npos case, colon + 1 would wrap to 0 and the last entry would repeat for ever.
    list = colon == std::string_view::npos ? "" : list.substr(colon + 1);
    if (entry.empty()) continue;
    listed = true;
    const std::string language = folded(language_part(entry));
    if (language == "ja") return AskedLanguage::kJapanese;
    if (language == "en") return AskedLanguage::kEnglish;
  }
  // A list of nothing but colons leaves listed false, and the locale decides.
  if (listed) return AskedLanguage::kEnglish;
  return language_named(messages);
}

Codeset asked_codeset(const LocaleVariables& v) {
  std::string_view locale = first_set(v.lc_all, v.lc_ctype, v.lang);
  locale = locale.substr(0, locale.find('@'));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  const size_t dot = locale.find('.');
  if (dot == std::string_view::npos) {
    // A bare name is tried as a codeset only for UTF-8; "ja_JP" goes back whole, less any '@'
    // part.
    if (codeset_named(locale).kind == Codeset::kUtf8)
      return {Codeset::kUtf8, ""};
    return {Codeset::kOfLocale, std::string(locale)};
  }
  return codeset_named(locale.substr(dot + 1));
}

Codeset codeset_named(std::string_view name) {
  const std::string f = folded(name);
  if (f == "utf8") return {Codeset::kUtf8, ""};
  for (const char* shift_jis :
       {"sjis", "shiftjis", "pck", "cp932", "windows31j", "ms932", "mskanji"})
    if (f == shift_jis) return {Codeset::kShiftJis, ""};
  // Keeps the caller's spelling, not the folded one.
  return {Codeset::kOther, std::string(name)};
}

LocaleVariables locale_variables() {
  LocaleVariables variables;
  variables.lc_all = variable("LC_ALL");
  variables.lc_messages = variable("LC_MESSAGES");
  variables.lc_ctype = variable("LC_CTYPE");
  variables.lang = variable("LANG");
  variables.language = variable("LANGUAGE");
  return variables;
}
