#include "platform/locale_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/cp852.h"

namespace platform {
namespace {

// Characters of the system's texts outside code page 852, written as an ASCII text would.
const char* PlainSpelling(char32_t c) {
  switch (c) {
    case U'\u2026': return "...";
    case U'\u201E': case U'\u201D': case U'\u201C': return "\"";
    case U'\u2013': case U'\u2014': return "-";
    default: return nullptr;
  }
}

std::string Fallback(char32_t c) {
  // Spellings come first because they may be longer than one byte: U+2026 gives three dots, while
  // the table gives a single character.
  if (const char* plain = PlainSpelling(c)) return plain;
  const int byte = UnicodeToCp852(c);
  return std::string(1, byte >= 0 ? kCp852AsciiStandIn[byte] : '?');
}

bool IsUtf8(const char* charset) {
  return strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0;
}

}  // namespace

std::string TextInCharset(std::string_view utf8, const char* charset) {
  if (IsUtf8(charset)) return std::string(utf8);
  iconv_t to = iconv_open(charset, "UTF-8");
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Char c = DecodeUtf8(utf8.substr(at));
    const std::string_view bytes = utf8.substr(at, c.length);
    at += c.length;
    if (c.status != Utf8Status::kValid || c.code_point < 0x80) {
      out.append(bytes);
      continue;
    }
    bool converted = false;
    if (to != reinterpret_cast<iconv_t>(-1)) {
      char source[4];
      char target[16];
      std::memcpy(source, bytes.data(), bytes.size());
      char* in = source;
      char* put = target;
      std::size_t in_left = bytes.size();
      std::size_t out_left = sizeof target;
      // Only -1 is failure; a positive result counts inexact conversions and is accepted.
      converted = iconv(to, &in, &in_left, &put, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
      if (converted) out.append(target, static_cast<std::size_t>(put - target));
      iconv(to, nullptr, nullptr, nullptr, nullptr);  // a failed character leaves no state behind
    }
    if (!converted) out += Fallback(c.code_point);
  }
  if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
  return out;
}

std::string TextForLocale(std::string_view utf8) {
  // Kept from the first call on, so later changes to the environment have no effect.
  static const std::string charset = [] {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return std::string("ANSI_X3.4-1968");
    // Copied before freelocale, as the returned name may belong to the locale object.
    std::string name = nl_langinfo_l(CODESET, user);
    freelocale(user);
    return name;
  }();
  return TextInCharset(utf8, charset.c_str());
}

}  // namespace platform
