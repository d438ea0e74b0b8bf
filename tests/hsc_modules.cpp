#include "tests/hsc_modules.h"

namespace hsc {

std::vector<std::uint8_t> Module::Encode(std::size_t trailing_bytes) const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kPatternOffset + patterns.size() * kPatternBytes + trailing_bytes);
  for (const Instrument& i : instruments) bytes.insert(bytes.end(), i.begin(), i.end());
  bytes.insert(bytes.end(), orders.begin(), orders.end());
  for (const Pattern& p : patterns) {
    for (const Cell& c : p.cells) {
      bytes.push_back(c.note);
      bytes.push_back(c.effect);
    }
  }
  bytes.insert(bytes.end(), trailing_bytes, 0);
  return bytes;
}

// Byte order: carrier, modulator pairs of the registers 0x20, 0x40 (bit 6 kept clear), 0x60,
// 0x80, then the connection (0xC0), the wave selects and the fine-tune nibble.
Instrument Lead() {
  return {0x21, 0x21, 0x00, 0x18, 0xF2, 0xF3, 0x34, 0x24, 0x06, 0x00, 0x00, 0x00};
}

Instrument Bass() {
  return {0x01, 0x01, 0x04, 0x20, 0xF4, 0xF5, 0x45, 0x35, 0x0A, 0x00, 0x00, 0x00};
}

namespace {

// A melody on channel 0 and a bass line on channel 1; the first row starts both, so no
// channel sees an effect before its first note.
Pattern MelodyPattern(int transpose) {
  static constexpr int kMelody[] = {0, 4, 7, 11, 12, 7, 4, 2, 0, 5, 9, 12, 9, 5, 2, 7};
  static constexpr int kBass[] = {0, 0, 5, 7, 0, 0, 5, 7};
  Pattern p;
  for (int step = 0; step < 16; ++step) {
    int n = kMelody[step] + transpose;
    p.At(step * 4, 0).note = Pitch(4 + n / 12, n % 12);
    p.At(step * 4 + 3, 0).note = kKeyOff;
  }
  for (int step = 0; step < 8; ++step) {
    int n = kBass[step] + transpose;
    p.At(step * 8, 1).note = Pitch(2 + n / 12, n % 12);
  }
  return p;
}

Module WithVoices() {
  Module m;
  m.instruments[0] = Lead();
  m.instruments[1] = Bass();
  return m;
}

}  // namespace

Module SimpleTune() {
  Module m = WithVoices();
  m.patterns = {MelodyPattern(0), MelodyPattern(5)};
  m.orders[0] = 0;
  m.orders[1] = 1;
  m.orders[2] = Jump(0);
  return m;
}

Module TuneOfPatterns(int pattern_count) {
  Module m = WithVoices();
  for (int p = 0; p < pattern_count; ++p) {
    m.patterns.push_back(MelodyPattern(p % 12));
    m.orders[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(p);
  }
  if (static_cast<std::size_t>(pattern_count) < kOrderCount) {
    m.orders[static_cast<std::size_t>(pattern_count)] = Jump(0);
  }
  return m;
}

}  // namespace hsc
