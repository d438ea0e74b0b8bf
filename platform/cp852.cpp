/*
 * Converts text between UTF-8 and code page 852, with one 256-entry table as the source for both
 * directions. Going to bytes, each UTF-8 sequence is decoded and its code point looked up in a
 * sorted reverse of that table; whatever cannot be decoded or has no byte becomes a question mark.
 * Going to UTF-8, each byte is looked up directly and its code point encoded. The low control
 * bytes do not survive a round trip, since they come back as glyphs that the reverse lookup leaves
 * out.
 */
#include "platform/cp852.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {

// Byte 0 and the blank show as a blank; 1-31 and 127 as the PC glyphs; the rest as code page
// 852 defines them (255 is the no-break space).
const char32_t kCp852ToUnicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,
    0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,
    0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,
    0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,
    0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,
    0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,
    0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

// Indexed by byte value like the table above, so 0x9D, U+0141 there, gives L here. Adding or
// dropping one character would shift the result for every later byte; the extra element holds the
// literal's terminating zero.
const char kCp852AsciiStandIn[257] =
    " oo******oo*****><|!PS-|^v><L-^v !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaauccleOoiZACELlooLlSsOUTtLxcaiouAaZzEe-zCs<>###|+AAES+|++Zz+"
    "++++-+Aa+++++-+*dDDEdNIIe++##TU#OsONnnSsRUrUyYt'-\",^^S/,o\".uRr# ";

namespace {
// Unicode to byte, sorted by code point, for the reverse lookup of typed characters.
std::array<std::pair<char32_t, std::uint8_t>, 224> BuildReverse() {
  std::array<std::pair<char32_t, std::uint8_t>, 224> reverse{};
  // Starting at 32 keeps the code points unique: the blank also stands at byte 0 and U+00A7 also
  // at byte 21, so typed text gets 32 and 245.
  for (int i = 32; i < 256; ++i) {
    reverse[static_cast<std::size_t>(i - 32)] = {kCp852ToUnicode[i], static_cast<std::uint8_t>(i)};
  }
  std::sort(reverse.begin(), reverse.end());
  return reverse;
}
}  // namespace

// Returns a byte from 32 to 255, or -1 when the page has no such character; U+0141 gives 157.
int UnicodeToCp852(char32_t code_point) {
  // Built on first use, so texts converted during static initialisation find it ready.
  static const auto kReverse = BuildReverse();
  // Pairs compare by code point first, so pairing with byte 0 lands on the entry itself if there
  // is one.
  auto it = std::lower_bound(kReverse.begin(), kReverse.end(), std::make_pair(code_point, std::uint8_t{0}));
  if (it != kReverse.end() && it->first == code_point) return it->second;
  return -1;
}

// Decodes the first character of a text that must not be empty. The length returned is at least 1
// even on failure, so a caller's loop moves on. For C5 81 the lead leaves 5, and 5 shifted by six
// bits plus 1 is U+0141.
Utf8Char DecodeUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {Utf8Status::kValid, lead, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards cannot start a character, so just the one
    // byte is consumed.
    return {Utf8Status::kInvalid, 0, 1};
  }
  for (std::size_t k = 1; k < n; ++k) {
    // Reached only if the bytes present were acceptable so far, which tells an unfinished sequence
    // from a wrong one.
    if (k >= text.size()) return {Utf8Status::kTruncated, 0, text.size()};
    const auto c = static_cast<unsigned char>(text[k]);
    // Length k leaves the offending byte unread, so it is tried next as a lead of its own.
    if (c < low || c > high) return {Utf8Status::kInvalid, 0, k};
    // Only the second byte has a narrowed range; later ones take the full 80 to BF.
    low = 0x80;
    high = 0xBF;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  return {Utf8Status::kValid, cp, n};
}

std::string Cp852FromUtf8(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    Utf8Char c = DecodeUtf8(utf8.substr(i));
    i += c.length;
    // Code points below 0x80 bypass the lookup, which would refuse line ends and other control
    // characters.
    int b = c.status != Utf8Status::kValid ? -1
            : c.code_point < 0x80          ? static_cast<int>(c.code_point)
                                           : UnicodeToCp852(c.code_point);
    out.push_back(static_cast<char>(b < 0 ? '?' : b));
  }
  return out;
}

// Three bytes are enough for the table, whose values all lie below 0x10000; U+2502 becomes E2 94
// 82.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf8FromCp852(std::string_view cp852) {
  std::string out;
  // The unsigned loop variable keeps bytes from 128 up as valid table indexes where plain char is
  // signed.
  for (unsigned char c : cp852) AppendUtf8(out, (c >= 32 && c < 127) ? c : kCp852ToUnicode[c]);
  return out;
}

}  // namespace platform
