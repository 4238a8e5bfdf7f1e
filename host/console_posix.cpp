/*
 * Turns the locale variables into the language, character set and listing style of the run's
 * texts, and installs them with set_text_form(). A codeset that is neither UTF-8 nor Shift-JIS
 * goes through one iconv descriptor, which start() opens and convert() reuses for each text; where
 * none can be opened, the texts fall back to English.
 */
#include <langinfo.h>

#include <clocale>
#include <string>

#if HAVE_ICONV
#include <iconv.h>
#endif

#include "host/console.h"
#include "host/language.h"
#include "host/text.h"

namespace console {

const char* const kHelpFlag = nullptr;

namespace {

// The codeset the system gives a locale named without one; UTF-8 where
// the locale is not installed.
Codeset codeset_of_locale(const std::string& locale) {
  // Copied into a string because the next setlocale() call may overwrite the text this pointer
  // refers to.
  const char* now = std::setlocale(LC_CTYPE, nullptr);
  const std::string before = now ? now : "C";
  Codeset codeset = {Codeset::kUtf8, ""};
  if (std::setlocale(LC_CTYPE, locale.c_str())) {
    // The codeset must be read before the old locale is put back. A failed setlocale() changes
    // nothing, so that path needs no restoring.
    codeset = codeset_named(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, before.c_str());
  }
  return codeset;
}

#if HAVE_ICONV
iconv_t to_codeset = reinterpret_cast<iconv_t>(-1);

// The descriptor is shared, so its shift state is reset first, lest an earlier conversion that
// broke off affect this one. On false, out holds no usable text.
bool convert(std::string_view shift_jis, std::string* out) {
  ::iconv(to_codeset, nullptr, nullptr, nullptr, nullptr);
  // Four bytes for each input byte and 16 for shift sequences: 5 bytes of input get 36. The unused
  // end is cut off below.
  out->assign(shift_jis.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(shift_jis.data());
  size_t in_left = shift_jis.size();
  char* out_ptr = &(*out)[0];
  size_t out_left = out->size();
  // The second call, without input, writes the closing shift sequence that a stateful codeset such
  // as ISO-2022-JP needs.
  if (::iconv(to_codeset, &in_ptr, &in_left, &out_ptr, &out_left) ==
          static_cast<size_t>(-1) ||
      ::iconv(to_codeset, nullptr, nullptr, &out_ptr, &out_left) ==
          static_cast<size_t>(-1))
    return false;
  out->resize(out->size() - out_left);
  return true;
}

// A converter from Shift-JIS to the codeset, or none.
bool open_converter(const std::string& codeset) {
  to_codeset = ::iconv_open(codeset.c_str(), "CP932");
  return to_codeset != reinterpret_cast<iconv_t>(-1);
}
#else
// start() still stores this null pointer in the form, but the failing open_converter() makes the
// language English.
bool (*const convert)(std::string_view, std::string*) = nullptr;
bool open_converter(const std::string&) { return false; }
#endif

}  // namespace

void start() {
  const LocaleVariables variables = locale_variables();

  TextForm form;
  form.separator = '/';
  const AskedLanguage language = asked_language(variables);
  if (language == AskedLanguage::kEnglish) form.language = Language::kEnglish;
  Codeset codeset = asked_codeset(variables);
  // The C locale, or none: the home system's own listing.
  form.listing =
      codeset.kind == Codeset::kHome && language != AskedLanguage::kEnglish;
  // Must come after form.listing is set, which depends on what the variables asked for and not on
  // the codeset looked up here.
  if (codeset.kind == Codeset::kOfLocale)
    codeset = codeset_of_locale(codeset.name);
  switch (codeset.kind) {
    case Codeset::kHome:
    case Codeset::kShiftJis:
    case Codeset::kOfLocale: form.charset = Charset::kShiftJis; break;
    case Codeset::kUtf8: form.charset = Charset::kUtf8; break;
    case Codeset::kOther:
      // English, plain ASCII, reads right in any codeset.
      form.charset = Charset::kOther;
      form.convert = convert;
      if (!open_converter(codeset.name)) form.language = Language::kEnglish;
      break;
  }
  set_text_form(form);
}

bool finish() { return true; }

}  // namespace console
