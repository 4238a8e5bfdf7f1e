// Everything CHIPCUT prints: each text as Shift-JIS bytes, with its wording
// beside it, and in English. Both forms take the same arguments.
// Messages that end a run have no line break of their own.
#ifndef TILESET_TEXTS_H_
#define TILESET_TEXTS_H_

#include "host/text.h"
#include "host/texts.h"

namespace chipcut_text {

// clang-format off

// Printed as every program prints it.
using common_text::kCannotWrite;

// "CHIPCUT バージョン 1.0 - 256色ビットマップを GAME BASIC for SEGASATURN 用のデータに変換します\n\n"
inline constexpr Text kBanner{
    "CHIPCUT \x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93 1.0 - 256\x90\x46\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x82\xf0 GAME BASIC for SEGASATURN \x97\x70\x82\xcc\x83\x66\x81\x5b\x83\x5e\x82\xc9\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\n\n",
    "CHIPCUT version 1.0 - turns a 256-colour bitmap into data for GAME BASIC for SEGASATURN\n\n"};

inline constexpr Text kUsage{
    // 256色ビットマップファイルから、GAME BASIC for SEGASATURN用\n
    "256\x90\x46\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xa9\x82\xe7\x81\x41GAME BASIC for SEGASATURN\x97\x70\n"
    // パレットファイル、キャラクタデータファイル、\n
    "\x83\x70\x83\x8c\x83\x62\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8b\x81\x41\x83\x4c\x83\x83\x83\x89\x83\x4e\x83\x5e\x83\x66\x81\x5b\x83\x5e\x83\x74\x83\x40\x83\x43\x83\x8b\x81\x41\n"
    // 外部の作者\n
    "\x8a\x4f\x95\x94\x82\xcc\x8d\xec\x8e\xd2\n"
    // 製作のマップエディタのデータ (.RME形式)のファイルを生成します\n
    "\x90\xbb\x8d\xec\x82\xcc\x83\x7d\x83\x62\x83\x76\x83\x47\x83\x66\x83\x42\x83\x5e\x82\xcc\x83\x66\x81\x5b\x83\x5e (.RME\x8c\x60\x8e\xae)\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x90\xb6\x90\xac\x82\xb5\x82\xdc\x82\xb7\n"
    // \n
    "\n"
    // 使い方\n
    "\x8e\x67\x82\xa2\x95\xfb\n"
    //  bmpファイルを ドラッグ＆ドロップしてください\n
    " bmp\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0 \x83\x68\x83\x89\x83\x62\x83\x4f\x81\x95\x83\x68\x83\x8d\x83\x62\x83\x76\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\n",
    "Makes the palette file, the character file and a map for the map\n"
    "editor (.RME) for GAME BASIC for SEGASATURN from a 256-colour bitmap.\n"
    "\n"
    "Usage:\n"
    " chipcut FILE.bmp    (or drop the .bmp file on this program)\n"};

inline constexpr Text kFileNotFound{"file not found.", "file not found."};

// The three lines about the picture.
inline constexpr Text kFileSize{"file size :%ld\n", "file size :%ld\n"};
inline constexpr Text kOffset{"Offset    :%ld\n", "Offset    :%ld\n"};
inline constexpr Text kDimensions{"(%ldx%ldx%d)\n", "(%ldx%ldx%d)\n"};

// "ビットマップサイズは縦、横とも16の倍数にしてください"
inline constexpr Text kBadSides{
    "\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x83\x54\x83\x43\x83\x59\x82\xcd\x8f\x63\x81\x41\x89\xa1\x82\xc6\x82\xe0" "16\x82\xcc\x94\x7b\x90\x94\x82\xc9\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2",
    "The bitmap's width and height must both be multiples of 16"};

// "256色ビットマップファイルのみサポートしています"
inline constexpr Text kBadDepth{
    "256\x90\x46\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x82\xdd\x83\x54\x83\x7c\x81\x5b\x83\x67\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7",
    "Only 256-colour (8-bit) bitmaps are supported"};

// "定義できる最大数は 64パターン(128x128ドット相当)までです"
inline constexpr Text kTooManyChips{
    "\x92\xe8\x8b\x60\x82\xc5\x82\xab\x82\xe9\x8d\xc5\x91\xe5\x90\x94\x82\xcd 64\x83\x70\x83\x5e\x81\x5b\x83\x93(128x128\x83\x68\x83\x62\x83\x67\x91\x8a\x93\x96)\x82\xdc\x82\xc5\x82\xc5\x82\xb7",
    "At most 64 chips can be defined (a picture of 128x128 pixels)"};

// "ビットマップの幅が不正です"
inline constexpr Text kBadWidth{
    "\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x82\xcc\x95\x9d\x82\xaa\x95\x73\x90\xb3\x82\xc5\x82\xb7",
    "The bitmap's width is not valid"};

// "圧縮されたビットマップファイルには対応していません"
inline constexpr Text kCompressed{
    "\x88\xb3\x8f\x6b\x82\xb3\x82\xea\x82\xbd\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc9\x82\xcd\x91\xce\x89\x9e\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1",
    "This compressed bitmap is not supported; save it uncompressed"};

// "ビットマップファイルが壊れています"
inline constexpr Text kBroken{
    "\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x89\xf3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7",
    "The bitmap file is broken"};

// The editor map's message has three n, the others two.
inline constexpr Text kMapCannotOpen{"file cannnot open.",
                                     "The editor map (.rme) cannot be created."};
inline constexpr Text kCannotOpen{"file cannot open.", "file cannot open."};


// A name on a line of its own, printed before its file is opened.
inline constexpr Text kName{"%s\n", "%s\n"};
// The five-bit red, green and blue of one palette entry.
inline constexpr Text kColour{"%d %d %d\n", "%d %d %d\n"};

// The three lines about a PNG sheet: its length, where its image data
// begins, and its sides and bit depth. A PNG may be longer than 2 GiB.
inline constexpr Text kPngFileSize{"file size :%lld\n", "file size :%lld\n"};
inline constexpr Text kPngOffset{"Offset    :%lld\n", "Offset    :%lld\n"};

// "PNG ファイルが壊れています"
inline constexpr Text kPngBroken{
    "\x50\x4e\x47\x20\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x89\xf3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7",
    "The PNG file is broken"};

// "インデックスカラー(パレット、256色以下)の PNG で保存してください"
inline constexpr Text kNotIndexed{
    "\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4e\x83\x58\x83\x4a\x83\x89\x81\x5b\x28\x83\x70\x83\x8c\x83\x62\x83\x67\x81\x41\x32\x35\x36\x90\x46\x88\xc8\x89\xba\x29\x82\xcc\x20\x50\x4e\x47\x20\x82\xc5\x95\xdb\x91\xb6\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2",
    "Save the sheet as an indexed-colour (palette) PNG of at most 256 colours"};

// A sheet whose name cannot go into Tiled's files gets none; the run
// goes on.
// "%s の名前は UTF-8 で表せないため、Tiled 用のタイルセットとマップは作りません\n"
inline constexpr Text kNoTiledFiles{
    "%s \x82\xcc\x96\xbc\x91\x4f\x82\xcd UTF-8 \x82\xc5\x95\x5c\x82\xb9\x82\xc8\x82\xa2\x82\xbd\x82\xdf\x81\x41Tiled \x97\x70\x82\xcc\x83\x5e\x83\x43\x83\x8b\x83\x5a\x83\x62\x83\x67\x82\xc6\x83\x7d\x83\x62\x83\x76\x82\xcd\x8d\xec\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n",
    "%s: the name cannot be written in UTF-8, so no tileset and map for Tiled are made\n"};


// clang-format on

}  // namespace chipcut_text

#endif  // TILESET_TEXTS_H_
