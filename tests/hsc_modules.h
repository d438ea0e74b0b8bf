// Test modules in the HSC layout, built from scratch: 128 instruments of 12 bytes, an order
// list of 51 bytes and patterns of 64 rows x 9 channels x (note, effect). Encode writes the
// bytes exactly as a module file holds them; nothing here checks that the module is playable,
// so tests can build broken ones on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hsc {

inline constexpr std::size_t kInstrumentBytes = 128 * 12;
inline constexpr std::size_t kOrderOffset = kInstrumentBytes;  // 1536
inline constexpr std::size_t kOrderCount = 51;
inline constexpr std::size_t kPatternOffset = kOrderOffset + kOrderCount;  // 1587
inline constexpr int kRowsPerPattern = 64;
inline constexpr int kChannels = 9;
inline constexpr std::size_t kPatternBytes = kRowsPerPattern * kChannels * 2;  // 1152
inline constexpr int kMaxPatterns = 50;

inline constexpr std::uint8_t kEnd = 0xFF;
inline constexpr std::uint8_t Jump(int order) { return static_cast<std::uint8_t>(0x80 | order); }

// Note bytes: a pitch (block 0-7, note index 0-11, C = 0), key off, or a change of instrument
// (whose effect byte is the instrument number).
inline constexpr std::uint8_t kKeyOff = 0x7F;
inline constexpr std::uint8_t Pitch(int block, int index) {
  return static_cast<std::uint8_t>(block * 12 + index + 1);
}
inline constexpr std::uint8_t kChangeInstrument = 0x80;

// Effect bytes.
inline constexpr std::uint8_t kPatternBreak = 0x01;
inline constexpr std::uint8_t Speed(int ticks_per_row) {
  return static_cast<std::uint8_t>(0xF0 | (ticks_per_row - 1));
}

struct Cell {
  std::uint8_t note = 0;
  std::uint8_t effect = 0;
};

struct Pattern {
  std::array<Cell, kRowsPerPattern * kChannels> cells{};
  Cell& At(int row, int channel) { return cells[static_cast<std::size_t>(row * kChannels + channel)]; }
};

using Instrument = std::array<std::uint8_t, 12>;

struct Module {
  std::array<Instrument, 128> instruments{};
  std::array<std::uint8_t, kOrderCount> orders{};
  std::vector<Pattern> patterns;

  Module() { orders.fill(kEnd); }
  // The file's bytes; extra trailing bytes after the patterns when asked.
  std::vector<std::uint8_t> Encode(std::size_t trailing_bytes = 0) const;
};

// Two voices that sound at once: a bright lead and a soft bass.
Instrument Lead();
Instrument Bass();

// The reference tune: instruments 0 (lead) and 1 (bass) on channels 0 and 1, two patterns
// with a note on each channel at row 0, orders 00 01 80 (so it repeats). 3,891 bytes.
Module SimpleTune();

// A tune of the given number of patterns (1-50), every order a pattern, then a jump back to
// order 0 when it fits in the list.
Module TuneOfPatterns(int pattern_count);

}  // namespace hsc
