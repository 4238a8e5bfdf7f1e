// A message in the two languages the programs speak: Japanese, as the
// home system's Shift-JIS bytes, and English, in plain ASCII. Both forms
// take the same printf arguments, in the same order.
//
// A Text is used where its words are printed, as a format or a string
// (std::fprintf(out, text::kCannotWrite, name)); it turns into the form
// of the run's language and character set there, so no step of a run
// asks which language it speaks.
#ifndef COMMON_TEXT_H_
#define COMMON_TEXT_H_

struct Text {
  const char* japanese;  // Shift-JIS, the bytes of the home system
  const char* english;   // ASCII

  // The form the run prints.
  operator const char*() const;  // NOLINT: used as a format
};

#endif  // COMMON_TEXT_H_
