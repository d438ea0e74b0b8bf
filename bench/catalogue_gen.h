// Seeded random catalogues for the benchmarks, written straight to a file.
// Every field draws from a few values, so equal keys are common: symbols from 400 names, types
// and packages from a handful, voltages from a few dozen values, reals from a few hundred
// (about one in ten of them zero), and random bytes past each text's length. The symbol names
// are laid out so that a search for "QZ" matches 1 % of the records and one for "BC" 50 %.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct CatalogueShape {
  std::int32_t records = 0;
  double marked = 0.0;  // share of records with Mark 1
  std::uint32_t seed = 1;
  // Symbols that share their first eight characters in runs of many: a few prefixes of eight,
  // a ninth character from a few dozen, a tenth (which no sort compares) from anything.
  bool symbols_tie_on_eight = false;
};

// Writes the catalogue to path (replacing it); false when the file cannot be written.
bool WriteRandomCatalogue(const std::string& path, const CatalogueShape& shape);

// The search answers and the shares of records they match.
inline constexpr const char* kRareSymbol = "QZ";    // 1 %
inline constexpr const char* kCommonSymbol = "BC";  // 50 %

}  // namespace bench
