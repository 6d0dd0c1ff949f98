#pragma once
// The system's own texts that more than one piece prints. The Japanese texts
// are Shift-JIS (code page 932) bytes, written out as escapes; the readable
// text stands beside each. A file name is printed in front of the three
// failure texts.

#include <string_view>

namespace gfx2bmp::texts {

inline constexpr std::string_view version = GFX2BMP_VERSION;
inline constexpr std::string_view date = "Apr.19";

// "タルミナ BMP file 変換プログラム Ver"
inline constexpr std::string_view title =
    "\x83\x5e\x83\x8b\x83\x7e\x83\x69 BMP file \x95\xcf\x8a\xb7\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80 Ver";
inline constexpr std::string_view credit = "Create at ";

// "特定のファイルをＢＭＰ変換します。"
inline constexpr std::string_view usage_1 =
    "\x93\xc1\x92\xe8\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x82\x61\x82\x6c\x82\x6f"
    "\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\x81\x42\n";
// "ご使用時は付属の .BATファイルを実行して下さい。"
inline constexpr std::string_view usage_2 =
    "\x82\xb2\x8e\x67\x97\x70\x8e\x9e\x82\xcd\x95\x74\x91\xae\x82\xcc .BAT"
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8e\xc0\x8d\x73\x82\xb5\x82\xc4\x89\xba\x82\xb3\x82\xa2\x81\x42\n";

// "ファイルが見つかりません。": an input of types 2, 3 and 4 is missing.
inline constexpr std::string_view not_found =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
// "ファイルが見付かりません。": the type 0 data file is missing (written with another kanji).
inline constexpr std::string_view not_found_type0 =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x95\x74\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
// "ファイルが作成できません。": an output cannot be created.
inline constexpr std::string_view cannot_create =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

}  // namespace gfx2bmp::texts
