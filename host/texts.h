// Texts that every program prints: each as Shift-JIS bytes, with their
// wording beside them, and in English.
#ifndef HOST_TEXTS_H_
#define HOST_TEXTS_H_

#include "host/text.h"

namespace common_text {

// clang-format off

// A dropped file's path that the ANSI code page cannot hold; each program
// ends it as it ends its other messages.
// "%s のパスには、この Windows の文字コードで表せない文字があります"
inline constexpr Text kPathNotInCodePage{
    "%s \x82\xcc\x83\x70\x83\x58\x82\xc9\x82\xcd\x81\x41\x82\xb1\x82\xcc Windows \x82\xcc\x95\xb6\x8e\x9a\x83\x52\x81\x5b\x83\x68\x82\xc5\x95\x5c\x82\xb9\x82\xc8\x82\xa2\x95\xb6\x8e\x9a\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7",
    "%s: this path has characters that the Windows code page cannot hold; rename the file or its folder"};

// The prompt that keeps a console window of its own open.
// "\nキーを押すとウィンドウを閉じます . . ."
inline constexpr Text kPressAKey{
    "\n\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb7\x82\xc6\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45\x82\xf0\x95\xc2\x82\xb6\x82\xdc\x82\xb7 . . .",
    "\nPress any key to close this window . . ."};

// An output that could not be written or put in place, without a line
// end: CHIPCUT ends its messages without one, the others with one.
// "%s に書き込めませんでした"
inline constexpr Text kCannotWrite{
    "%s \x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd",
    "%s could not be written"};

// Ends a message that the home listing prints without a line end (each
// of CHIPCUT's, MAPBAKE's chip count): in every other form the message
// is a line of its own.
inline constexpr ExtraText kLineEnd{"\n", "\n"};

// An input of MAPBAKE's, MAPVIEW's or MAPCUT's that does not open, and
// why (one of the reasons below).
// "%s がオープンできませんでした\n"
// Improved: "%s を開けません: %s\n"
inline constexpr Text kCannotOpen{
    "%s \x82\xaa\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\n",
    "%s cannot be opened: %s\n",
    "%s \x82\xf0\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1: %s\n"};

// An output of theirs that cannot be created, and why.
// "%s がオープンできませんでした\n"
// Improved: "%s を書き出せません: %s\n"
inline constexpr Text kCannotCreate{
    "%s \x82\xaa\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\n",
    "%s cannot be created: %s\n",
    "%s \x82\xf0\x8f\x91\x82\xab\x8f\x6f\x82\xb9\x82\xdc\x82\xb9\x82\xf1: %s\n"};

// Why a file does not open, or cannot be created (host::OpenFailure);
// any other reason is the system's, in English.
// "ファイルがありません"
inline constexpr Text kReasonNoSuchFile{
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1",
    "no such file"};

// "ディレクトリがありません"
inline constexpr Text kReasonNoSuchDirectory{
    "\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1",
    "its directory does not exist"};

// "ディレクトリです"
inline constexpr Text kReasonIsDirectory{
    "\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xc5\x82\xb7",
    "it is a directory"};

// "権限がありません"
inline constexpr Text kReasonNoPermission{
    "\x8c\xa0\x8c\xc0\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1",
    "permission denied"};

// "普通のファイルではありません"
inline constexpr Text kReasonNotRegularFile{
    "\x95\x81\x92\xca\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1",
    "it is not a regular file"};

// "名前が長すぎます"
inline constexpr Text kReasonNameTooLong{
    "\x96\xbc\x91\x4f\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xdc\x82\xb7",
    "the name is too long"};

// "ほかのプログラムが使っています"
inline constexpr Text kReasonInUse{
    "\x82\xd9\x82\xa9\x82\xcc\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80\x82\xaa\x8e\x67\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7",
    "another program is using it"};

// "ファイルが大きすぎます"
inline constexpr Text kReasonTooLarge{
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x91\xe5\x82\xab\x82\xb7\x82\xac\x82\xdc\x82\xb7",
    "it is too large"};

// "理由はわかりません"
inline constexpr Text kReasonUnknown{
    "\x97\x9d\x97\x52\x82\xcd\x82\xed\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1",
    "the system gives no reason"};

// A command line that names no one file: what was wrong with it, on the
// line before the usage.
// "%s というオプションはありません\n"
inline constexpr ExtraText kUnknownOption{
    "%s \x82\xc6\x82\xa2\x82\xa4\x83\x49\x83\x76\x83\x56\x83\x87\x83\x93\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n",
    "unknown option %s\n"};

// "ファイルは 1 回に 1 つだけ渡してください (%d 個ありました)\n"
inline constexpr ExtraText kOneFileAtATime{
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd 1 \x89\xf1\x82\xc9 1 \x82\xc2\x82\xbe\x82\xaf\x93\x6e\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2 (%d \x8c\xc2\x82\xa0\x82\xe8\x82\xdc\x82\xb5\x82\xbd)\n",
    "one file at a time, please: %d were given\n"};

// An input of MAPBAKE's or MAPVIEW's that ends before its data does.
// "%s のデータが途中で終わっています\n"
inline constexpr Text kEndsEarly{
    "%s \x82\xcc\x83\x66\x81\x5b\x83\x5e\x82\xaa\x93\x72\x92\x86\x82\xc5\x8f\x49\x82\xed\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7\n",
    "%s ends too early: the file is cut short\n"};

// An output's place, or a directory on the way to it, is a symbolic link
// that another user put in a shared directory (as /tmp); each program
// ends it as it ends its other messages.
// "%s は共有ディレクトリにほかのユーザーが置いたリンクなので、たどりません"
inline constexpr Text kForeignLink{
    "%s \x82\xcd\x8b\xa4\x97\x4c\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xc9\x82\xd9\x82\xa9\x82\xcc\x83\x86\x81\x5b\x83\x55\x81\x5b\x82\xaa\x92\x75\x82\xa2\x82\xbd\x83\x8a\x83\x93\x83\x4e\x82\xc8\x82\xcc\x82\xc5\x81\x41\x82\xbd\x82\xc7\x82\xe8\x82\xdc\x82\xb9\x82\xf1",
    "%s is a link that another user put in a shared directory: not followed"};

// A device, a FIFO or a socket at an output's place.
// "%s は普通のファイルではないので、置き換えません"
inline constexpr Text kNotRegularFile{
    "%s \x82\xcd\x95\x81\x92\xca\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xc8\x82\xa2\x82\xcc\x82\xc5\x81\x41\x92\x75\x82\xab\x8a\xb7\x82\xa6\x82\xdc\x82\xb9\x82\xf1",
    "%s is not a regular file: not replaced"};

// Another run of the programs holds a directory this run writes in; the
// line is printed once, after a second of waiting.
// "%s を使っているほかの実行が終わるのを待っています"
inline constexpr Text kWaitingForDirectory{
    "%s \x82\xf0\x8e\x67\x82\xc1\x82\xc4\x82\xa2\x82\xe9\x82\xd9\x82\xa9\x82\xcc\x8e\xc0\x8d\x73\x82\xaa\x8f\x49\x82\xed\x82\xe9\x82\xcc\x82\xf0\x91\xd2\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7",
    "Waiting for another run that uses %s to finish"};

// The other run still holds the directory after the run has waited as
// long as it waits.
// "%s を使っているほかの実行が終わらないので、やめました"
inline constexpr Text kDirectoryBusy{
    "%s \x82\xf0\x8e\x67\x82\xc1\x82\xc4\x82\xa2\x82\xe9\x82\xd9\x82\xa9\x82\xcc\x8e\xc0\x8d\x73\x82\xaa\x8f\x49\x82\xed\x82\xe7\x82\xc8\x82\xa2\x82\xcc\x82\xc5\x81\x41\x82\xe2\x82\xdf\x82\xdc\x82\xb5\x82\xbd",
    "Another run still uses %s: given up"};

// A record of a killed run that this run could not trust (it names files
// outside the programs' own, or breaks its format): nothing it names was
// touched. Printed on a line of its own.
// "%s はこのディレクトリの実行が残した記録ではないので、何も変えずに削除しました"
inline constexpr Text kUntrustedRecord{
    "%s \x82\xcd\x82\xb1\x82\xcc\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xcc\x8e\xc0\x8d\x73\x82\xaa\x8e\x63\x82\xb5\x82\xbd\x8b\x4c\x98\x5e\x82\xc5\x82\xcd\x82\xc8\x82\xa2\x82\xcc\x82\xc5\x81\x41\x89\xbd\x82\xe0\x95\xcf\x82\xa6\x82\xb8\x82\xc9\x8d\xed\x8f\x9c\x82\xb5\x82\xdc\x82\xb5\x82\xbd",
    "%s was left by no run in this directory: nothing it names was touched, and it was removed"};

// A killed run's group was put right, but some of its files had changed
// since (the user saved over them): those stay as they are. Printed on a
// line of its own.
// "中断された実行の後始末をしました。その後に変更された %s はそのままにしました"
inline constexpr Text kLeftAsFound{
    "\x92\x86\x92\x66\x82\xb3\x82\xea\x82\xbd\x8e\xc0\x8d\x73\x82\xcc\x8c\xe3\x8e\x6e\x96\x96\x82\xf0\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\x82\xbb\x82\xcc\x8c\xe3\x82\xc9\x95\xcf\x8d\x58\x82\xb3\x82\xea\x82\xbd %s \x82\xcd\x82\xbb\x82\xcc\x82\xdc\x82\xdc\x82\xc9\x82\xb5\x82\xdc\x82\xb5\x82\xbd",
    "An interrupted run was put right; changed since, and left as they are: %s"};

// A directory on the way to an output (the preview folder) that another
// user made in a shared directory (as /tmp); each program ends it as it
// ends its other messages.
// "%s は共有ディレクトリにほかのユーザーが置いたディレクトリなので、使いません"
inline constexpr Text kForeignDirectory{
    "%s \x82\xcd\x8b\xa4\x97\x4c\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xc9\x82\xd9\x82\xa9\x82\xcc\x83\x86\x81\x5b\x83\x55\x81\x5b\x82\xaa\x92\x75\x82\xa2\x82\xbd\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xc8\x82\xcc\x82\xc5\x81\x41\x8e\x67\x82\xa2\x82\xdc\x82\xb9\x82\xf1",
    "%s is a directory that another user made in a shared directory: not used"};

// The run needed more memory than it could get (an address-space limit,
// a machine out of memory); it ends as after any error.
// "メモリが足りないため、やめました\n"
inline constexpr Text kOutOfMemory{
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xc8\x82\xa2\x82\xbd\x82\xdf\x81\x41\x82\xe2\x82\xdf\x82\xdc\x82\xb5\x82\xbd\n",
    "Not enough memory: the run stopped\n"};

// clang-format on

}  // namespace common_text

#endif  // HOST_TEXTS_H_
