// Which language, and which character set, the locale variables ask for.
// The variables are read by name, as POSIX orders them; the locale they
// name need not be installed.
//
//   language:  LC_ALL, else LC_MESSAGES, else LANG, the first set and not
//              empty; LANGUAGE, a list such as "de:ja:en", comes first
//              when that locale is not C or POSIX, as with GNU gettext.
//              C and POSIX name no language: the programs speak their own,
//              Japanese. "ja..." is Japanese, any other language English.
//   codeset:   of LC_ALL, else LC_CTYPE, else LANG: the part after the
//              '.' ("ja_JP.eucJP@euro" has "eucJP"). C, POSIX or none at
//              all: the home system's Shift-JIS. "UTF-8" alone (a macOS
//              terminal's LC_CTYPE) is UTF-8.
#ifndef HOST_LANGUAGE_H_
#define HOST_LANGUAGE_H_

#include <string>
#include <string_view>

// Each empty when not set.
struct LocaleVariables {
  std::string lc_all, lc_messages, lc_ctype, lang, language;
};
// The variables of this process's environment.
LocaleVariables locale_variables();

enum class AskedLanguage { kNone, kJapanese, kEnglish };
AskedLanguage asked_language(const LocaleVariables& variables);

struct Codeset {
  enum Kind {
    kHome,  // C, POSIX or no variable: Shift-JIS, as on the home system
    kUtf8,
    kShiftJis,  // SJIS, Shift_JIS, PCK, CP932, windows-31j
    kOther,     // name holds the codeset (eucJP, ISO-8859-1)
    kOfLocale,  // a locale without a codeset (ja_JP), in name; the system
                // knows its codeset where the locale is installed
  };
  Kind kind = kHome;
  std::string name;
};
Codeset asked_codeset(const LocaleVariables& variables);

// A codeset's name, as nl_langinfo(CODESET) gives it or a locale holds it.
Codeset codeset_named(std::string_view name);

#endif  // HOST_LANGUAGE_H_
