/*
 * Writes a file of transistor records whose content follows from the given shape and seed. Small
 * pools of names, reals and voltages are built first without any randomness; the seed only decides
 * which entries each record picks. One random engine serves all records in turn, so a draw added,
 * removed or moved changes what follows it for the same seed.
 */
#include "bench/catalogue_gen.h"

#include <cstdio>
#include <random>
#include <vector>

#include "store/record.h"

namespace bench {
namespace {

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {
    // 400 names: every hundredth (k % 100 == 7) begins with QZ, every even one with BC, the
    // rest with prefixes that contain neither.
    static const char* const kOther[] = {"BD", "2N", "BF", "MJ", "TI", "KT"};
    for (int k = 0; k < 400; ++k) {
      std::string prefix = k % 100 == 7 ? "QZ" : k % 2 == 0 ? "BC" : kOther[k % 6];
      // 37 shares no factor with 900, so the 400 numbers differ and no name repeats: k = 7 gives
      // QZ359, k = 6 gives BC322B.
      names_.push_back(prefix + std::to_string(100 + (k * 37) % 900) + (k % 3 == 0 ? "B" : ""));
    }
    for (int k = 0; k < 300; ++k) {
      if (k % 10 == 0) {
        reals_.push_back(store::Real6{});
        continue;
      }
      const long double magnitude = static_cast<long double>(1 + (k * 7919) % 5000) / 100.0L;
      // Magnitudes stay within 0.01 and 50.00; k = 37 gives 3004 / 100, negated to -30.04.
      reals_.push_back(*store::Real6::Encode(k % 37 == 0 ? -magnitude : magnitude));
    }
    for (int k = 0; k < 40; ++k) voltages_.push_back(static_cast<std::uint16_t>(k == 0 ? 0 : 5 * k + (k % 4)));
  }

  store::TransistorRecord Record(double marked, bool tie_on_eight) {
    store::TransistorRecord r{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
    // Has to come before the fields are set, since it overwrites the whole record.
    for (int k = 0; k < store::kRecordSize; ++k) bytes[k] = static_cast<std::uint8_t>(Below(256));
    static const char* const kTypes[] = {"NPN", "PNP", "N", "P"};
    static const char* const kPackages[] = {"TO-92", "TO-3", "TO220", "SOT23", "TO-18", "TO5"};
    static const char* const kCompanies[] = {"ELFA", "TME", "ABC", "Semicon", "Unitra", "CEMI",
                                             "Motorola", "Philips", "Tesla", "Siemens"};
    r.Symbol.Assign(names_[Below(static_cast<unsigned>(names_.size()))]);
    r.Type.Assign(kTypes[Below(4)]);
    r.SetVoltage(voltages_[Below(static_cast<unsigned>(voltages_.size()))]);
    r.Current = PickReal();
    r.Power = PickReal();
    r.Frequency = PickReal();
    r.Package.Assign(kPackages[Below(6)]);
    r.Price = PickReal();
    r.Company.Assign(kCompanies[Below(10)]);
    r.Mark = std::uniform_real_distribution<double>(0.0, 1.0)(random_) < marked ? 1 : 0;
    // Replaces the symbol already drawn above; 4 prefixes times 40 ninth characters leave 160
    // distinct nine-character beginnings.
    if (tie_on_eight) {
      static const char* const kPrefixes[] = {"BC547ABC", "BD139-16", "2N3055HV", "BFR90AXX"};
      std::string symbol = kPrefixes[Below(4)];
      symbol.push_back(static_cast<char>('0' + Below(40)));
      symbol.push_back(static_cast<char>('A' + Below(26)));
      r.Symbol.Assign(symbol);
    }
    return r;
  }

 private:
  // The distribution includes both bounds, hence n - 1; n must be at least 1, as 0 would wrap to
  // the largest unsigned.
  unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
  store::Real6 PickReal() { return reals_[Below(static_cast<unsigned>(reals_.size()))]; }

  std::mt19937 random_;
  std::vector<std::string> names_;
  std::vector<store::Real6> reals_;
  std::vector<std::uint16_t> voltages_;
};

}  // namespace

bool WriteRandomCatalogue(const std::string& path, const CatalogueShape& shape) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  Generator generator(shape.seed);
  // A small block at a time, so that the memory driver's peak is not the catalogue's size.
  std::vector<store::TransistorRecord> block;
  bool ok = true;
  for (std::int32_t done = 0; done < shape.records && ok;) {
    block.clear();
    for (int k = 0; k < 4096 && done < shape.records; ++k, ++done) block.push_back(generator.Record(shape.marked, shape.symbols_tie_on_eight));
    ok = std::fwrite(block.data(), sizeof(store::TransistorRecord), block.size(), out) == block.size();
  }
  // Closing comes first so that it happens after a failed write too; its own failure counts, since
  // buffered bytes may reach the file only here.
  return std::fclose(out) == 0 && ok;
}

}  // namespace bench
