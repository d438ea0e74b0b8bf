#include "platform/input_decoder.h"

#include <algorithm>
#include <cstddef>

#include "platform/cp852.h"
#include "platform/host.h"

namespace platform {
namespace {

constexpr unsigned char kEsc = 0x1B;
// Longer parameter strings are no key or report of any terminal: consumed as nothing.
constexpr std::size_t kParametersMax = 32;
// A string (OSC, DCS, ...) that runs longer was not meant for the program: give up on it.
constexpr std::size_t kStringMax = 4096;
// Coordinates are capped so that absurd ones stay far outside the page without overflowing.
constexpr int kNumberMax = 100000;

void Emit(std::vector<InputEvent>& events, InputEvent event) { events.push_back(event); }

void EmitKey(std::vector<InputEvent>& events, int key) {
  InputEvent e;
  e.kind = InputEvent::Kind::kKey;
  e.key = key;
  events.push_back(e);
}

void EmitUndecodable(std::vector<InputEvent>& events) {
  if (!events.empty() && events.back().kind == InputEvent::Kind::kUndecodable) return;
  InputEvent e;
  e.kind = InputEvent::Kind::kUndecodable;
  events.push_back(e);
}

void EmitCharacter(std::vector<InputEvent>& events, char32_t c) {
  InputEvent e;
  e.kind = InputEvent::Kind::kCharacter;
  e.character = c;
  events.push_back(e);
}

// The numbers of a parameter string "a;b;c" (empty ones are 0); false on anything else.
bool Numbers(std::string_view text, std::vector<int>& numbers) {
  numbers.assign(1, 0);
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), kNumberMax);
    } else {
      return false;
    }
  }
  return true;
}

// The button byte of X10, urxvt and SGR reports: low bits the button, 32 motion, 64 wheel;
// 4, 8 and 16 (Shift, Meta, Ctrl) do not matter here.
void EmitMouse(std::vector<InputEvent>& events, int code, int column, int row, bool sgr_release) {
  if (column < 1 || row < 1 || code < 0) return;
  MouseReport m;
  m.column = column;
  m.row = row;
  const int low = code & 3;
  if (code & 128) return;  // buttons 8-11
  if (code & 64) {
    if (sgr_release || (code & 32) || low > 1) return;  // wheel releases, sideways wheels
    m.kind = low == 0 ? MouseReport::Kind::kWheelUp : MouseReport::Kind::kWheelDown;
  } else if (code & 32) {
    m.kind = MouseReport::Kind::kMotion;
    m.button = low == 3 ? -1 : low;
  } else if (sgr_release) {
    m.kind = MouseReport::Kind::kRelease;
    m.button = low == 3 ? -1 : low;
  } else if (low == 3) {
    m.kind = MouseReport::Kind::kRelease;  // X10 and urxvt: a release that names no button
  } else {
    m.kind = MouseReport::Kind::kPress;
    m.button = low;
  }
  InputEvent e;
  e.kind = InputEvent::Kind::kMouse;
  e.mouse = m;
  Emit(events, e);
}

// "CSI n ~" keys of xterm, the VT220 and rxvt.
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPageUp;
    case 6:
      return kKeyPageDown;
    case 11: case 12: case 13: case 14: case 15:
      return kKeyF1 + n - 11;
    case 17: case 18: case 19: case 20: case 21:
      return kKeyF1 + 5 + n - 17;
    case 23:
    case 24:
      return kKeyF1 + 10 + n - 23;
    default:
      return kKeyNoChar;
  }
}

// The final byte of a cursor or function key, in CSI or SS3 form; 0 for none of them.
int LetterKey(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'P': case 'Q': case 'R': case 'S':
      return kKeyF1 + (final_byte - 'P');
    default:
      return 0;
  }
}

// SS3 keys of the application keypad: Enter and the characters of the keypad's keys.
int KeypadKey(unsigned char final_byte) {
  if (final_byte == 'M') return kKeyEnter;
  if (final_byte >= 'j' && final_byte <= 'y') return "*+,-./0123456789"[final_byte - 'j'];
  if (final_byte == 'X') return '=';
  return 0;
}

}  // namespace

void InputDecoder::Feed(std::string_view bytes, std::vector<InputEvent>& events) {
  for (char c : bytes) {
    const std::size_t first = events.size();
    const bool pasting = pasting_;
    Byte(static_cast<unsigned char>(c), events);
    if (!pasting) continue;
    for (std::size_t i = first; i < events.size(); ++i) {
      if (events[i].kind != InputEvent::Kind::kMouse) events[i].pasted = true;
    }
  }
}

void InputDecoder::Flush(std::vector<InputEvent>& events) {
  if (state_ == State::kEscape) EmitKey(events, 27);
  if (state_ == State::kText) EmitUndecodable(events);
  state_ = State::kGround;
  held_.clear();
}

void InputDecoder::Ground(unsigned char byte, std::vector<InputEvent>& events) {
  if (byte == kEsc) {
    state_ = State::kEscape;
    return;
  }
  if (byte == 0) return;
  if (pasting_) {
    const bool after_cr = paste_cr_;
    paste_cr_ = byte == '\r';
    if (byte == '\n' && after_cr) return;  // one line end, as a text file's CR LF is
  }
  if (byte < 0x20 || byte == 0x7F) {
    EmitKey(events, byte == '\n' ? kKeyEnter : byte == 0x7F ? kKeyBackspace : byte);
    return;
  }
  if (charset_.utf8) {
    held_.assign(1, static_cast<char>(byte));
    Text(events);
    return;
  }
  const char32_t c = charset_.byte_to_unicode[byte];
  if (c == kNoCharacter || c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    EmitUndecodable(events);
  } else {
    EmitCharacter(events, c);
  }
}

// The UTF-8 bytes held so far: a character, bytes that are none, or a wait for more.
void InputDecoder::Text(std::vector<InputEvent>& events) {
  const Utf8Char c = DecodeUtf8(held_);
  if (c.status == Utf8Status::kTruncated) {
    state_ = State::kText;
    return;
  }
  state_ = State::kGround;
  std::string rest = held_.substr(c.length);
  held_.clear();
  if (c.status == Utf8Status::kValid) {
    // C1 controls are no typed characters.
    if (c.code_point >= 0x80 && c.code_point < 0xA0) {
      EmitUndecodable(events);
    } else {
      EmitCharacter(events, c.code_point);
    }
  } else {
    EmitUndecodable(events);
  }
  // The byte that cut a character short starts afresh.
  for (char r : rest) Byte(static_cast<unsigned char>(r), events);
}

// A control or a byte that no sequence holds: the sequence was cut off there, and the byte
// counts on its own.
void InputDecoder::CutOff(unsigned char byte, std::vector<InputEvent>& events) {
  state_ = State::kGround;
  held_.clear();
  Ground(byte, events);
}

void InputDecoder::Byte(unsigned char byte, std::vector<InputEvent>& events) {
  switch (state_) {
    case State::kGround:
      Ground(byte, events);
      return;
    case State::kText:
      held_.push_back(static_cast<char>(byte));
      Text(events);
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsi;
        held_.clear();
        overflow_ = false;
      } else if (byte == 'O') {
        state_ = State::kSs3;
        held_.clear();
      } else if (byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X') {
        state_ = State::kString;
        string_length_ = 0;
      } else if (byte == kEsc) {
        EmitKey(events, 27);  // Esc pressed twice; the second may begin a sequence
      } else if (byte >= 0x20 && byte < 0x7F) {
        EmitKey(events, kKeyNoChar);  // Alt with a key
        state_ = State::kGround;
      } else {
        EmitKey(events, 27);
        state_ = State::kGround;
        Ground(byte, events);
      }
      return;
    case State::kCsi:
      if (held_.empty() && !overflow_ && byte == 'M') {
        state_ = State::kX10;
      } else if (held_.empty() && !overflow_ && byte == '[') {
        state_ = State::kLinuxKey;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        if (held_.size() < kParametersMax) {
          held_.push_back(static_cast<char>(byte));
        } else {
          overflow_ = true;
        }
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        EndCsi(byte, events);
        held_.clear();
      } else {
        CutOff(byte, events);
      }
      return;
    case State::kSs3:
      if (byte >= 0x20 && byte <= 0x3F) {
        if (held_.size() < kParametersMax) held_.push_back(static_cast<char>(byte));
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        held_.clear();
        if (int key = LetterKey(byte)) {
          EmitKey(events, key);
        } else if (int keypad = KeypadKey(byte)) {
          if (keypad == kKeyEnter) {
            EmitKey(events, kKeyEnter);
          } else {
            EmitCharacter(events, static_cast<char32_t>(keypad));
          }
        } else {
          EmitKey(events, kKeyNoChar);
        }
      } else {
        CutOff(byte, events);
      }
      return;
    case State::kLinuxKey:
      // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
      state_ = State::kGround;
      if (byte >= 'A' && byte <= 'E') {
        EmitKey(events, kKeyF1 + (byte - 'A'));
      } else if (byte >= 0x40 && byte <= 0x7E) {
        EmitKey(events, kKeyNoChar);
      } else {
        Ground(byte, events);
      }
      return;
    case State::kX10:
      held_.push_back(static_cast<char>(byte));
      if (held_.size() == 3) {
        state_ = State::kGround;
        const auto b = [this](int i) { return static_cast<unsigned char>(held_[static_cast<std::size_t>(i)]) - 32; };
        EmitMouse(events, b(0), b(1), b(2), false);
        held_.clear();
      }
      return;
    case State::kString:
      if (byte == 0x07 || ++string_length_ > kStringMax) {
        state_ = State::kGround;
      } else if (byte == kEsc) {
        state_ = State::kStringEscape;
      }
      return;
    case State::kStringEscape:
      if (byte == '\\') {
        state_ = State::kGround;
      } else {
        // An ESC that is no string terminator begins the next sequence.
        state_ = State::kEscape;
        Byte(byte, events);
      }
      return;
  }
}

void InputDecoder::EndCsi(unsigned char final_byte, std::vector<InputEvent>& events) {
  if (overflow_) return;
  std::string_view params = held_;
  std::vector<int> numbers;
  if (!params.empty() && params[0] == '<') {
    // SGR mouse report: ESC [ < button ; column ; row M (press, motion, wheel) or m (release).
    if ((final_byte == 'M' || final_byte == 'm') && Numbers(params.substr(1), numbers) &&
        numbers.size() == 3) {
      EmitMouse(events, numbers[0], numbers[1], numbers[2], final_byte == 'm');
    }
    return;
  }
  // Answers of the terminal (device attributes, modes) carry private parameters: no keys.
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) return;
  const bool plain = Numbers(params, numbers);
  if (final_byte == 'M' && plain && numbers.size() == 3) {
    // urxvt mouse report: ESC [ button+32 ; column ; row M.
    EmitMouse(events, numbers[0] - 32, numbers[1], numbers[2], false);
    return;
  }
  if (final_byte == '~' && plain) {
    if (numbers[0] == 200 || numbers[0] == 201) {  // the marks around a paste
      pasting_ = numbers[0] == 200;
      paste_cr_ = false;
      return;
    }
    EmitKey(events, TildeKey(numbers[0]));
    return;
  }
  if ((final_byte == 'I' || final_byte == 'O') && params.empty()) return;  // focus in, out
  if (int key = LetterKey(final_byte); key != 0 && plain) {
    EmitKey(events, key);  // also with a modifier: ESC [ 1 ; 5 A
    return;
  }
  EmitKey(events, kKeyNoChar);
}

}  // namespace platform
