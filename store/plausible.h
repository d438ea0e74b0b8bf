// Whether a file can be a catalogue at all, judged at start-up before anything is written.
// Owns the one rule: bytes that no catalogue written by this system can hold (a text length
// above its field's capacity, a mark other than 0 and 1), counted in the file's first records
// and its last one (a tail shorter than a record is never judged); more than one of them and
// the file is refused. A single one keeps its meaning (a length shown as the capacity).
// Judging is pure and never fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace store {

// Records judged from the start of the file; the last record and a tail are judged too.
inline constexpr std::int64_t kJudgedFirstRecords = 64;

// The parts of a file of size bytes that JudgeCatalogue reads: its first kJudgedFirstRecords
// records (and the tail when the file ends inside them), and its end from the start of its
// last whole record on (the tail included), empty when the first part already holds it.
struct ByteExtent {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};
std::array<ByteExtent, 2> JudgedExtents(std::int64_t size);

struct Judgement {
  bool refused = false;
  // Refused: why, in Polish (UTF-8), for the line on standard error; it names what was found
  // and, for a file that reads as text, suggests tranzyst-csv import.
  std::string reason;
};
// Judges the bytes of the two extents of JudgedExtents; end_record is the number of the first
// record of the end part. Each part is read as whole records from its start; what is left
// past them is a tail and not judged.
Judgement JudgeCatalogue(std::string_view first, std::string_view end = {}, std::int64_t end_record = 0);

// The start-up's form: reads the extents of the open file and judges them. A file that
// cannot be read is not refused here; the reads that follow report it as they always do.
Judgement JudgeOpenFile(int fd);

}  // namespace store
