// The terminal's input bytes as events: typed characters, keys, mouse reports.
// A pure decoder: bytes in, events out, no terminal, clock or locale of its own. Every escape
// sequence is consumed whole, whether or not a terminal definition lists it: CSI and SS3 up to
// their final byte, OSC/DCS/APC/PM strings up to their terminator, X10 mouse reports with their
// three bytes. A sequence the bytes end inside is held until more come or the caller, after a
// short wait, calls Flush (then a lone ESC is the key 27 and the rest is dropped). Bytes that
// are no character of the charset come out as one kUndecodable event per run. What comes
// between the marks of a bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~) is marked pasted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MouseReport {
  enum class Kind { kPress, kRelease, kMotion, kWheelUp, kWheelDown };
  Kind kind = Kind::kMotion;
  int button = -1;  // 0 left, 1 middle, 2 right; -1 none held (motion), unnamed (X10 release)
  int column = 1;   // 1-based terminal cell as reported, also outside the page
  int row = 1;
};

struct InputEvent {
  enum class Kind { kCharacter, kKey, kMouse, kUndecodable };
  Kind kind = Kind::kKey;
  char32_t character = 0;  // kCharacter: the Unicode character typed (never a control)
  // kKey: a control byte (1-31: kKeyEnter for CR and LF, kKeyBackspace for BS and DEL,
  // Ctrl-C 3, a lone Esc 27) or a code of platform/host.h for a key without a character.
  int key = 0;
  MouseReport mouse;
  // A character or key that came inside a bracketed paste: text as it stands (no Caps Lock),
  // its line ends (CR, LF or CR LF) each one kKeyEnter.
  bool pasted = false;
};

// How typed bytes that start no sequence become characters: UTF-8 (read strictly), or one
// byte a character through the locale's table.
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;
struct Charset {
  bool utf8 = true;
  char32_t byte_to_unicode[256] = {};  // when not utf8; kNoCharacter for none
};

class InputDecoder {
 public:
  InputDecoder() = default;
  explicit InputDecoder(const Charset& charset) : charset_(charset) {}

  // Appends the events that the bytes complete; an unfinished sequence is held.
  void Feed(std::string_view bytes, std::vector<InputEvent>& events);
  // An unfinished sequence is held, waiting for more bytes.
  bool Holding() const { return state_ != State::kGround; }
  // No more bytes came in time: a lone ESC becomes the key 27, a character cut short is
  // undecodable, any other unfinished sequence is dropped.
  void Flush(std::vector<InputEvent>& events);

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxKey, kX10, kString, kStringEscape, kText };
  void Byte(unsigned char byte, std::vector<InputEvent>& events);
  void Ground(unsigned char byte, std::vector<InputEvent>& events);
  void CutOff(unsigned char byte, std::vector<InputEvent>& events);
  void Text(std::vector<InputEvent>& events);
  void EndCsi(unsigned char final_byte, std::vector<InputEvent>& events);

  Charset charset_;
  State state_ = State::kGround;
  bool pasting_ = false;   // between the marks of a bracketed paste
  bool paste_cr_ = false;  // the last pasted byte was a CR: a LF behind it ends no more line
  std::string held_;     // the parameters of a CSI or SS3, the bytes of a character or report
  bool overflow_ = false;  // a CSI too long to be anything the program knows
  std::size_t string_length_ = 0;
};

}  // namespace platform
