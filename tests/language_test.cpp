// The language and the codeset that the locale variables ask for.
#include "host/language.h"

#include <gtest/gtest.h>

namespace {

// LC_ALL outranks LC_MESSAGES, which outranks LANG; LC_CTYPE set alone counts as nothing asked.
// The C and POSIX locales give Japanese even when LANGUAGE says en. Under another locale LANGUAGE
// decides by its first entry that is Japanese or English: fr:ja_JP:en passes over fr, and ::en
// passes over the empty entries. Where no entry fits, as with fr alone, the answer is English even
// under a Japanese LANG.
TEST(Language, FromTheVariables) {
  const struct {
    LocaleVariables variables;  // LC_ALL, LC_MESSAGES, LC_CTYPE, LANG, LANGUAGE
    AskedLanguage language;
  } rows[] = {
      {{}, AskedLanguage::kNone},
      {{"", "", "ja_JP.UTF-8", "", ""}, AskedLanguage::kNone},  // not LC_CTYPE
      {{"C", "", "", "", ""}, AskedLanguage::kJapanese},
      {{"", "", "", "C.UTF-8", ""}, AskedLanguage::kJapanese},
      {{"", "", "", "POSIX", "en"}, AskedLanguage::kJapanese},
      {{"", "", "", "ja_JP.eucJP@x", ""}, AskedLanguage::kJapanese},
      {{"", "", "", "ja", ""}, AskedLanguage::kJapanese},
      {{"", "", "", "en_US.UTF-8", ""}, AskedLanguage::kEnglish},
      {{"", "", "", "pt_BR", ""}, AskedLanguage::kEnglish},
      {{"", "en_US.UTF-8", "", "ja_JP.UTF-8", ""}, AskedLanguage::kEnglish},
      {{"ja_JP.UTF-8", "en_US.UTF-8", "", "en_US.UTF-8", ""},
       AskedLanguage::kJapanese},
      {{"", "", "", "en_US.UTF-8", "fr:ja_JP:en"}, AskedLanguage::kJapanese},
      {{"", "", "", "ja_JP.UTF-8", "::en"}, AskedLanguage::kEnglish},
      {{"", "", "", "ja_JP.UTF-8", "fr"}, AskedLanguage::kEnglish},
  };
  for (const auto& row : rows) {
    const LocaleVariables& v = row.variables;
    SCOPED_TRACE(v.lc_all + "|" + v.lc_messages + "|" + v.lang + "|" +
                 v.language);
    EXPECT_EQ(asked_language(v), row.language);
  }
}

// LC_CTYPE takes the place between LC_ALL and LANG here. A codeset after the dot decides even for
// the C locale: C.UTF-8 is kUtf8, plain C is kHome. POSIX in LC_ALL hides a UTF-8 LC_CTYPE.
TEST(Language, CodesetFromTheVariables) {
  const struct {
    LocaleVariables variables;
    Codeset::Kind kind;
    const char* name;
  } rows[] = {
      {{}, Codeset::kHome, ""},
      {{"", "", "", "C", ""}, Codeset::kHome, ""},
      {{"POSIX", "", "ja_JP.UTF-8", "", ""}, Codeset::kHome, ""},
      {{"", "ja_JP.UTF-8", "", "", ""}, Codeset::kHome, ""},  // not LC_MESSAGES
      {{"", "", "", "C.UTF-8", ""}, Codeset::kUtf8, ""},
      {{"", "", "UTF-8", "", ""}, Codeset::kUtf8, ""},
      {{"", "", "en_US.utf8", "ja_JP.SJIS", ""}, Codeset::kUtf8, ""},
      {{"", "", "", "ja_JP.Shift_JIS", ""}, Codeset::kShiftJis, ""},
      {{"", "", "", "ja_JP.windows-31j", ""}, Codeset::kShiftJis, ""},
      {{"", "", "", "ja_JP.PCK", ""}, Codeset::kShiftJis, ""},
      {{"", "", "", "ja_JP.eucJP@x", ""}, Codeset::kOther, "eucJP"},
      {{"", "", "", "ja_JP", ""}, Codeset::kOfLocale, "ja_JP"},
      {{"", "", "", "ja_JP@x", ""}, Codeset::kOfLocale, "ja_JP"},
  };
  for (const auto& row : rows) {
    const LocaleVariables& v = row.variables;
    SCOPED_TRACE(v.lc_all + "|" + v.lc_ctype + "|" + v.lang);
    const Codeset codeset = asked_codeset(v);
    EXPECT_EQ(codeset.kind, row.kind);
    // Only kOther and kOfLocale carry a name, the codeset or the locale, with the modifier cut
    // off: ja_JP.eucJP@x gives eucJP. For the other kinds it must be empty.
    EXPECT_EQ(codeset.name, row.name);
  }
}

}  // namespace
