// Everything MAPBAKE prints: each text as Shift-JIS bytes, with its wording
// beside it, and in English. Both forms take the same arguments.
#ifndef MAPCONV_TEXTS_H_
#define MAPCONV_TEXTS_H_

#include "common/text.h"
#include "common/texts.h"

namespace mapbake_text {

// clang-format off

// Printed as every program prints them.
using common_text::kCannotOpen;
using common_text::kEndsEarly;

// "MAPBAKE バージョン 1.0 - マップエディタのデータ(.rme)を GAME BASIC for SEGASATURN 用のマップに変換します\n"
inline constexpr Text kBanner{
    "MAPBAKE \x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93 1.0 - \x83\x7d\x83\x62\x83\x76\x83\x47\x83\x66\x83\x42\x83\x5e\x82\xcc\x83\x66\x81\x5b\x83\x5e(.rme)\x82\xf0 GAME BASIC for SEGASATURN \x97\x70\x82\xcc\x83\x7d\x83\x62\x83\x76\x82\xc9\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\n",
    "MAPBAKE version 1.0 - turns map editor data (.rme) into a map for GAME BASIC for SEGASATURN\n"};

// The description, then the usage text.
inline constexpr Text kUsage{
    // \n
    "\n"
    // 外部の作者\n
    "\x8a\x4f\x95\x94\x82\xcc\x8d\xec\x8e\xd2\n"
    // 製作のマップエディタのデータ(.rme形式)のファイルを\n
    "\x90\xbb\x8d\xec\x82\xcc\x83\x7d\x83\x62\x83\x76\x83\x47\x83\x66\x83\x42\x83\x5e\x82\xcc\x83\x66\x81\x5b\x83\x5e(.rme\x8c\x60\x8e\xae)\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\n"
    // GAME BASIC for SEGASATURNの .0ファイルにコンバートします\n
    "GAME BASIC for SEGASATURN\x82\xcc .0\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc9\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x67\x82\xb5\x82\xdc\x82\xb7\n"
    // \n
    "\n"
    // 使い方\n
    "\x8e\x67\x82\xa2\x95\xfb\n"
    //  rmeファイルを ドラッグ＆ドロップしてください\n
    " rme\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0 \x83\x68\x83\x89\x83\x62\x83\x4f\x81\x95\x83\x68\x83\x8d\x83\x62\x83\x76\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\n",
    "\n"
    "Converts a map drawn in the map editor (an .rme file)\n"
    "into a map file (.d) for GAME BASIC for SEGASATURN.\n"
    "\n"
    "Usage:\n"
    " mapbake FILE.rme    (or drop the .rme file on this program)\n"};


// "コンバート元ファイル: %s\n"
inline constexpr Text kSource{
    "\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x67\x8c\xb3\x83\x74\x83\x40\x83\x43\x83\x8b: %s\n",
    "Source file: %s\n"};

// "拡張子が .rme ではありません\n"
inline constexpr Text kBadExtension{
    "\x8a\x67\x92\xa3\x8e\x71\x82\xaa .rme \x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n",
    "The file name does not end in .rme\n"};

// "マップサイズが不正です。\n"
inline constexpr Text kBadSize{
    "\x83\x7d\x83\x62\x83\x76\x83\x54\x83\x43\x83\x59\x82\xaa\x95\x73\x90\xb3\x82\xc5\x82\xb7\x81\x42\n",
    "The map size is not valid: each side must be 10 to 1000 cells.\n"};

// "マップサイズ: %ld x %ld \n"
inline constexpr Text kSize{
    "\x83\x7d\x83\x62\x83\x76\x83\x54\x83\x43\x83\x59: %ld x %ld \n",
    "Map size: %ld x %ld\n"};

// "チップ数が 64 個を超えています"
inline constexpr Text kTooManyChips{
    "\x83\x60\x83\x62\x83\x76\x90\x94\x82\xaa 64 \x8c\xc2\x82\xf0\x92\xb4\x82\xa6\x82\xc4\x82\xa2\x82\xdc\x82\xb7",
    "The map has more than 64 chips"};

// "チップ数 : %d\n---------------------------\n"
inline constexpr Text kChipCount{
    "\x83\x60\x83\x62\x83\x76\x90\x94 : %d\n---------------------------\n",
    "Chips: %d\n---------------------------\n"};

// "---------------------------\n%sを出力しました。\n"
inline constexpr Text kDone{
    "---------------------------\n%s\x82\xf0\x8f\x6f\x97\xcd\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n",
    "---------------------------\nWrote %s.\n"};



// "%s の内容が不正です\n"
inline constexpr Text kInvalid{
    "%s \x82\xcc\x93\xe0\x97\x65\x82\xaa\x95\x73\x90\xb3\x82\xc5\x82\xb7\n",
    "%s is damaged: a field holds an impossible value\n"};

// "セル %ld のチップ番号 %ld が範囲外です\n"
inline constexpr Text kCellOutOfRange{
    "\x83\x5a\x83\x8b %ld \x82\xcc\x83\x60\x83\x62\x83\x76\x94\xd4\x8d\x86 %ld \x82\xaa\x94\xcd\x88\xcd\x8a\x4f\x82\xc5\x82\xb7\n",
    "Cell %ld holds chip number %ld, which is out of range\n"};

// One line of the chip listing: the number, then the name's own bytes.
inline constexpr Text kChipNumber{"%3d: ", "%3d: "};

// clang-format on

}  // namespace mapbake_text

#endif  // MAPCONV_TEXTS_H_
