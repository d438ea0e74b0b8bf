// The one UTF-8 reader: every valid form read whole, every invalid one refused with the
// length to skip, a sequence at the end of the text reported as one that may still complete.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp852.h"

namespace {

using platform::DecodeUtf8;
using platform::Utf8Status;

TEST(Utf8, EachFormAndItsBorders) {
  struct Case {
    std::string bytes;
    Utf8Status status;
    char32_t code_point;
    std::size_t length;
  } cases[] = {
      {"A", Utf8Status::kValid, U'A', 1},
      {"\x7F", Utf8Status::kValid, 0x7F, 1},
      {"\xC2\x80", Utf8Status::kValid, 0x80, 2},
      {"\xC5\x82x", Utf8Status::kValid, U'ł', 2},
      {"\xDF\xBF", Utf8Status::kValid, 0x7FF, 2},
      {"\xE0\xA0\x80", Utf8Status::kValid, 0x800, 3},
      {"\xED\x9F\xBF", Utf8Status::kValid, 0xD7FF, 3},
      {"\xEE\x80\x80", Utf8Status::kValid, 0xE000, 3},
      {"\xEF\xBF\xBF", Utf8Status::kValid, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", Utf8Status::kValid, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", Utf8Status::kValid, 0x10FFFF, 4},
      // Never a lead byte: a continuation, the overlong leads C0 and C1, F5 and above.
      {"\x80", Utf8Status::kInvalid, 0, 1},
      {"\xBF", Utf8Status::kInvalid, 0, 1},
      {"\xC0\xAF", Utf8Status::kInvalid, 0, 1},
      {"\xC1\xBF", Utf8Status::kInvalid, 0, 1},
      {"\xF5\x80\x80\x80", Utf8Status::kInvalid, 0, 1},
      {"\xFF", Utf8Status::kInvalid, 0, 1},
      // Overlong three and four byte forms, surrogates, above U+10FFFF: refused at byte 2.
      {"\xE0\x9F\xBF", Utf8Status::kInvalid, 0, 1},
      {"\xED\xA0\x80", Utf8Status::kInvalid, 0, 1},
      {"\xED\xBF\xBF", Utf8Status::kInvalid, 0, 1},
      {"\xF0\x8F\xBF\xBF", Utf8Status::kInvalid, 0, 1},
      {"\xF4\x90\x80\x80", Utf8Status::kInvalid, 0, 1},
      // Cut short by another byte: the bytes that fitted are dropped, the next one stays.
      {"\xC3" "e", Utf8Status::kInvalid, 0, 1},
      {"\xE2\x82" "e", Utf8Status::kInvalid, 0, 2},
      {"\xF0\x9F\x98" "A", Utf8Status::kInvalid, 0, 3},
      {"\xE2\x82\xC5\x82", Utf8Status::kInvalid, 0, 2},
      // Cut short by the end of the text: more bytes may still come.
      {"\xC5", Utf8Status::kTruncated, 0, 1},
      {"\xE2\x82", Utf8Status::kTruncated, 0, 2},
      {"\xF0\x9F\x98", Utf8Status::kTruncated, 0, 3},
  };
  for (const auto& c : cases) {
    const platform::Utf8Char got = DecodeUtf8(c.bytes);
    EXPECT_EQ(got.status, c.status) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    if (c.status == Utf8Status::kValid) {
      EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8, CodePage852FromUtf8MarksWhatItCannotReadOrHold) {
  EXPECT_EQ(platform::Cp852FromUtf8("zażółć"), "za\xBE\xA2\x88\x86");
  // Overlong, surrogate and truncated forms are no characters (the lenient reader took them).
  EXPECT_EQ(platform::Cp852FromUtf8("a\xC0\xAF" "b"), "a??b");
  EXPECT_EQ(platform::Cp852FromUtf8("a\xED\xA0\x80" "b"), "a???b");
  EXPECT_EQ(platform::Cp852FromUtf8("a\xC5"), "a?");
  EXPECT_EQ(platform::Cp852FromUtf8("€"), "?");
}

}  // namespace
