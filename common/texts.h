// Texts that every program prints, in Shift-JIS, with their wording
// beside them.
#ifndef COMMON_TEXTS_H_
#define COMMON_TEXTS_H_

namespace common_text {

// clang-format off

// A dropped file's path that the ANSI code page cannot hold; each program
// ends it as it ends its other messages.
// "%s のパスには、この Windows の文字コードで表せない文字があります"
inline constexpr char kPathNotInCodePage[] =
    "%s \x82\xcc\x83\x70\x83\x58\x82\xc9\x82\xcd\x81\x41\x82\xb1\x82\xcc Windows \x82\xcc\x95\xb6\x8e\x9a\x83\x52\x81\x5b\x83\x68\x82\xc5\x95\x5c\x82\xb9\x82\xc8\x82\xa2\x95\xb6\x8e\x9a\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7";

// The prompt that keeps a console window of its own open.
// "\nキーを押すとウィンドウを閉じます . . ."
inline constexpr char kPressAKey[] =
    "\n\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb7\x82\xc6\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45\x82\xf0\x95\xc2\x82\xb6\x82\xdc\x82\xb7 . . .";

// clang-format on

}  // namespace common_text

#endif  // COMMON_TEXTS_H_
