// A message in the two languages the programs speak: Japanese, as the
// home system's Shift-JIS bytes, and English, in plain ASCII. Every form
// takes the same printf arguments, in the same order; a form may leave
// off the last of them (the home system's "file not found." names
// neither the file nor the reason that the others give).
//
// A Text is used where its words are printed, as a format or a string
// (std::fprintf(out, text::kCannotWrite, name)); it turns into the form
// of the run's language and character set there, so no step of a run
// asks which language it speaks. The console layer chooses that form
// once, before the run (set_text_form()).
//
// The home system's words stay as they were where its users meet them,
// in the home listing (the C locale, and Japanese Windows on code page
// 932); where this system words a text better (a line end, the file and
// why it did not open), the improved Japanese is printed everywhere else,
// and the English is this system's own throughout.
#ifndef HOST_TEXT_H_
#define HOST_TEXT_H_

#include <string>
#include <string_view>

struct Text {
  const char* japanese;  // Shift-JIS, the bytes of the home system
  const char* english;   // ASCII
  // The Japanese of every form but the home listing, in Shift-JIS too;
  // nullptr where the home system's words serve every form.
  const char* improved = nullptr;

  // The form the run prints.
  operator const char*() const;  // NOLINT: used as a format
};

// A line that the home system's own listing does not have (the C
// locale's, which scripts and logs compare byte for byte, and a Japanese
// Windows's). It is printed as a Text in every other form, and there as
// nothing.
struct ExtraText {
  const char* japanese;
  const char* english;

  operator const char*() const;  // NOLINT: used as a format
};

enum class Language { kJapanese, kEnglish };

// How the Japanese texts reach the console.
enum class Charset {
  kShiftJis,  // the home system's bytes, as they stand
  kUtf8,      // decoded as code page 932, encoded as UTF-8
  kOther,     // made by TextForm::convert
};

struct TextForm {
  Language language = Language::kJapanese;
  Charset charset = Charset::kShiftJis;
  // For kOther: the Shift-JIS text in the console's character set, false
  // when a character has no place there (the text is then English).
  bool (*convert)(std::string_view shift_jis, std::string* out) = nullptr;
  // The home system's listing, where its users meet it (the C locale, a
  // Japanese Windows on code page 932): the home system's words, without
  // an ExtraText or an improved form.
  bool listing = false;
  // The separator of the host's own paths, which the English shows in
  // the paths the programs put together ("level.BM_\\Bmp000.bmp" is
  // level.BM_/Bmp000.bmp on a POSIX host). The Japanese keeps every line
  // the home system printed, with its backslash.
  char separator = '\\';
};

// The home system's form (Japanese, Shift-JIS) until this is called.
void set_text_form(const TextForm& form);
const TextForm& text_form();

// A name taken from a file or from the command line (a path, a layer's
// name, a value), as every message prints it: each byte 0x00 to 0x1F and
// 0x7F shown as \xNN (ESC as \x1b), so that a name cannot move the
// cursor, retitle the window or clear the terminal. Those bytes never
// occur inside a Shift-JIS or UTF-8 character, so every other byte passes
// as it stands, whatever the name's character set: 草原 and 地図 print as
// themselves. On a UTF-8 console the C1 controls (U+0080 to U+009F, the
// bytes C2 80 to C2 9F), which a terminal may obey as ESC [ and the
// like, are shown as \xc2\xNN too; in Shift-JIS those bytes are other
// characters and pass.
std::string shown_name(std::string_view name);

// A path, as shown_name() shows it; in English each backslash is the
// host's separator.
std::string shown_path(std::string_view path);

// A name in the home system's Shift-JIS, from one of its files (a chip's
// name in an .rme), as every message prints it. On a UTF-8 console it is
// decoded as code page 932, each byte that starts no character of it,
// and each control character (C0, DEL, C1) it decodes to, shown as \xNN;
// elsewhere its bytes are shown as shown_name() shows them.
std::string shown_shift_jis(std::string_view name);

// Shift-JIS, as code page 932 has it, to UTF-8; false at bytes that are
// no character of it.
bool shift_jis_to_utf8(std::string_view shift_jis, std::string* utf8);

#endif  // HOST_TEXT_H_
