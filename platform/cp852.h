// Code page 852: the character set of the screen and the data file.
// One table from byte to Unicode (glyphs for the control bytes, as a PC text screen shows
// them) and its reverse. Conversions never fail: a character without a byte becomes '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

extern const char32_t kCp852ToUnicode[256];
// What each byte looks like where a locale cannot show its character: an ASCII stand-in.
extern const char kCp852AsciiStandIn[257];
// The byte of a Unicode character (32-255 only), or -1 when code page 852 has none.
int UnicodeToCp852(char32_t code_point);
std::string Cp852FromUtf8(std::string_view utf8);
// Appends one character (below U+10000) as UTF-8.
void AppendUtf8(std::string& out, char32_t code_point);

// The one UTF-8 reader of the system, strict: an overlong form, a surrogate, a value above
// U+10FFFF or a sequence cut short by another byte is no character. Reads the character at
// the start of a non-empty text. kInvalid gives the length of the bytes to drop (the lead and
// the continuation bytes that fitted it, at least one); kTruncated means the text ends inside
// a sequence that more bytes could still complete (length: all of the text).
enum class Utf8Status { kValid, kInvalid, kTruncated };
struct Utf8Char {
  Utf8Status status;
  char32_t code_point;  // kValid only
  std::size_t length;
};
Utf8Char DecodeUtf8(std::string_view text);

}  // namespace platform
