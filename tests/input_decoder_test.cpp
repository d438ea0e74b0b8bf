// The terminal input decoder: what each byte string a terminal sends becomes. Every escape
// sequence is consumed whole (keys of both xterm and tmux/screen forms, mouse reports of X10,
// urxvt and SGR, strings and answers), and nothing of one ever comes out as a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/input_decoder.h"

namespace {

using platform::InputDecoder;
using platform::InputEvent;
using platform::MouseReport;

// Events as short words, so a table can say what must come out: "c:A", "k:13", "k:Up",
// "m:press0@5,2", "u" (undecodable).
std::string Word(const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::kCharacter:
      return e.character < 0x80 ? "c:" + std::string(1, static_cast<char>(e.character))
                                : "c:U+" + std::to_string(static_cast<unsigned>(e.character));
    case InputEvent::Kind::kUndecodable:
      return "u";
    case InputEvent::Kind::kKey: {
      static const char* const kNames[] = {"NoChar", "Up",  "Down", "Left",  "Right", "Home",
                                           "End",    "PgUp", "PgDn", "Ins", "Del"};
      if (e.key >= platform::kKeyF1) return "k:F" + std::to_string(e.key - platform::kKeyF1 + 1);
      if (e.key >= platform::kKeyNoChar) return std::string("k:") + kNames[e.key - platform::kKeyNoChar];
      return "k:" + std::to_string(e.key);
    }
    case InputEvent::Kind::kMouse: {
      static const char* const kKinds[] = {"press", "release", "motion", "wheelup", "wheeldown"};
      const MouseReport& m = e.mouse;
      return std::string("m:") + kKinds[static_cast<int>(m.kind)] + std::to_string(m.button) + "@" +
             std::to_string(m.column) + "," + std::to_string(m.row);
    }
  }
  return "?";
}

std::vector<std::string> Decode(InputDecoder& decoder, const std::string& bytes, bool flush) {
  std::vector<InputEvent> events;
  decoder.Feed(bytes, events);
  if (flush) decoder.Flush(events);
  std::vector<std::string> words;
  for (const auto& e : events) words.push_back(Word(e));
  return words;
}

using Words = std::vector<std::string>;

struct Case {
  std::string bytes;
  Words words;
};

void Check(const std::vector<Case>& cases, const platform::Charset* charset = nullptr) {
  for (const auto& c : cases) {
    InputDecoder decoder = charset ? InputDecoder(*charset) : InputDecoder();
    EXPECT_EQ(Decode(decoder, c.bytes, true), c.words) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(decoder.Holding());
  }
}

TEST(InputDecoder, KeysOfXtermAndTmuxFormsAreWholeKeys) {
  Check({
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"k:Up", "k:Down", "k:Right", "k:Left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"k:Up", "k:Down", "k:Right", "k:Left"}},  // application mode
      {"\x1b[H\x1b[F\x1bOH\x1bOF", {"k:Home", "k:End", "k:Home", "k:End"}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {"k:Home", "k:End", "k:Home", "k:End"}},  // tmux, rxvt
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"k:Ins", "k:Del", "k:PgUp", "k:PgDn"}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {"k:F1", "k:F2", "k:F3", "k:F4"}},
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {"k:F1", "k:F5", "k:F6", "k:F10", "k:F11", "k:F12"}},
      {"\x1b[[A\x1b[[E", {"k:F1", "k:F5"}},  // the Linux console
      {"\x1b[1;5A\x1b[1;2P\x1b[5;5~", {"k:Up", "k:F1", "k:PgUp"}},  // with modifiers
      {"\x1b[25~\x1b[Z\x1b[E\x1bOZ", {"k:NoChar", "k:NoChar", "k:NoChar", "k:NoChar"}},
      {"\x1bOM\x1bOp\x1bOy\x1bOk", {"k:13", "c:0", "c:9", "c:+"}},  // application keypad
  });
}

TEST(InputDecoder, ControlsAndCharacters) {
  Check({
      {"ab", {"c:a", "c:b"}},
      {"\r\n", {"k:13", "k:13"}},
      {"\x7f\x08", {"k:8", "k:8"}},
      {"\x03\x1a\t", {"k:3", "k:26", "k:9"}},
      {std::string("a\0b", 3), {"c:a", "c:b"}},
      {"\xc5\x82\xc4\x85", {"c:U+322", "c:U+261"}},  // ł ą
      // Bytes that are no character: one event for each run of them, the rest kept.
      {"\xff" "cd", {"u", "c:c", "c:d"}},
      {"\xc3" "e", {"u", "c:e"}},
      {"\xed\xa0\x80" "f\xc0\xaf" "g", {"u", "c:f", "u", "c:g"}},
      {"\xc2\x85", {"u"}},  // a C1 control
      {"\xc5", {"u"}},      // cut short by the end of the input
  });
}

TEST(InputDecoder, EscAloneIsAKeyOnlyAfterTheWait) {
  InputDecoder decoder;
  EXPECT_EQ(Decode(decoder, "\x1b", false), Words{});
  EXPECT_TRUE(decoder.Holding());
  EXPECT_EQ(Decode(decoder, "", true), Words{"k:27"});
  // Split by a slow link: the rest of the sequence completes it.
  EXPECT_EQ(Decode(decoder, "\x1b[1", false), Words{});
  EXPECT_EQ(Decode(decoder, "~", false), Words{"k:Home"});
  EXPECT_EQ(Decode(decoder, "\xc5", false), Words{});
  EXPECT_EQ(Decode(decoder, "\x82", false), Words{"c:U+322"});
  Check({
      {"\x1b\x1b[A", {"k:27", "k:Up"}},
      {"\x1bx", {"k:NoChar"}},  // Alt with a key
      {"\x1b\r", {"k:27", "k:13"}},
      {"\x1b[", {}},
      {"\x1b[<0;5", {}},
      {"\x1b[M !", {}},
      {"\x1b]0;title", {}},
  });
}

TEST(InputDecoder, SequencesThatAreNoKeysLeaveNothing) {
  Check({
      {"\x1b[?1;2c\x1b[>0;276;0c", {}},  // device attributes
      {"\x1b]0;title\x07" "a", {"c:a"}},
      {"\x1bPq#0\x1b\\" "a", {"c:a"}},
      {"\x1b_x\x1b\\\x1b^y\x1b\\", {}},
      {"\x1b[200~ab\x1b[201~", {"c:a", "c:b"}},  // a paste's marks
      {"\x1b[I\x1b[O", {}},                      // focus
      {"\x1b[12;34;56;78;90;12;34;56;78;90;12;34z", {}},
      {"\x1b[1\x03", {"k:3"}},  // Ctrl-C inside a sequence still counts
      {"\x1b[1\x1b[A", {"k:Up"}},
  });
}

TEST(InputDecoder, MouseReportsOfEachProtocol) {
  Check({
      // SGR: press, motion with the button, release; the right button; motion without one.
      {"\x1b[<0;5;2M\x1b[<32;6;2M\x1b[<0;7;3m",
       {"m:press0@5,2", "m:motion0@6,2", "m:release0@7,3"}},
      {"\x1b[<2;110;10M\x1b[<2;110;10m", {"m:press2@110,10", "m:release2@110,10"}},
      {"\x1b[<35;50;12M\x1b[<1;3;3M", {"m:motion-1@50,12", "m:press1@3,3"}},
      {"\x1b[<64;10;10M\x1b[<65;10;10M\x1b[<66;1;1M", {"m:wheelup-1@10,10", "m:wheeldown-1@10,10"}},
      {"\x1b[<16;4;4M", {"m:press0@4,4"}},  // with Ctrl
      {"\x1b[<0;0;5M\x1b[<0;10m", {}},      // no cell 0, a field missing
      {"\x1b[<99999999999;99999999999;99999999999M", {}},
      {"\x1b[<0;99999999999;3M", {"m:press0@100000,3"}},
      // X10: 32 + button, 32 + column, 32 + row; a release names no button.
      {"\x1b[M +&\x1b[M#+&", {"m:press0@11,6", "m:release-1@11,6"}},
      {"\x1b[M@,&\x1b[MC-&\x1b[M`!!\x1b[Ma!!",
       {"m:motion0@12,6", "m:motion-1@13,6", "m:wheelup-1@1,1", "m:wheeldown-1@1,1"}},
      {"\x1b[M\x22\xff\x30", {"m:press2@223,16"}},  // bytes above 127 are coordinates
      // urxvt: the button code in decimal.
      {"\x1b[32;20;5M\x1b[35;20;5M", {"m:press0@20,5", "m:release-1@20,5"}},
  });
}

TEST(InputDecoder, LocaleWithoutUtf8) {
  platform::Charset latin2;
  latin2.utf8 = false;
  for (int b = 0; b < 256; ++b) latin2.byte_to_unicode[b] = b < 0x80 ? static_cast<char32_t>(b) : platform::kNoCharacter;
  latin2.byte_to_unicode[0xB3] = U'ł';
  Check({
      {"a\xb3" "b", {"c:a", "c:U+322", "c:b"}},
      // UTF-8 Polish letters in a locale that cannot read them: one event per run.
      {"z\xc5\xba\xc4\x85x", {"c:z", "u", "c:x"}},
      {"\x1b[A\xc5\x82", {"k:Up", "u"}},
  }, &latin2);
}

}  // namespace

namespace {

// What a paste brings, marked: "p" before each word that came inside the paste's marks.
std::vector<std::string> DecodeMarked(const std::string& bytes) {
  InputDecoder decoder;
  std::vector<InputEvent> events;
  decoder.Feed(bytes, events);
  std::vector<std::string> words;
  for (const auto& e : events) words.push_back((e.pasted ? "p" : "") + Word(e));
  return words;
}

TEST(InputDecoder, PastedTextIsMarkedAndEachOfItsLineEndsIsOneEnter) {
  const std::vector<Case> cases = {
      {"a\x1b[200~Bc\x1b[201~d", {"c:a", "pc:B", "pc:c", "c:d"}},
      // CR LF, CR and LF: one Enter each; two line ends in a row: two Enters.
      {"\x1b[200~x\r\ny\rz\n\r\n\x1b[201~", {"pc:x", "pk:13", "pc:y", "pk:13", "pc:z", "pk:13", "pk:13"}},
      // Typed, CR LF stays two keys as ever.
      {"x\r\n", {"c:x", "k:13", "k:13"}},
      // A paste split between reads is still one paste; a mouse report inside it is no text.
      {"\x1b[200~\xc5\x82\x1b[<0;5;2M\x1b[201~", {"pc:U+322", "m:press0@5,2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeMarked(c.bytes), c.words) << c.bytes;
  InputDecoder decoder;
  std::vector<InputEvent> events;
  decoder.Feed("\x1b[200~a\r", events);
  decoder.Feed("\nb\x1b[201~\n", events);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].pasted && events[1].pasted && events[2].pasted);
  EXPECT_EQ(events[1].key, platform::kKeyEnter);
  EXPECT_EQ(events[2].character, U'b');
  EXPECT_FALSE(events[3].pasted);
}

}  // namespace
