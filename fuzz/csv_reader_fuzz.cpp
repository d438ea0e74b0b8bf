// Fuzz target of the CSV reader on arbitrary bytes: byte 0 picks the size of the pieces (1-64)
// in which the rest is fed to a csv::CatalogueReader, as the tool feeds it blocks of a file.
//
// Read in pieces, a text must give exactly what it gives read whole: the same problems at the
// same lines, in the order of the file, and the same records. A text without problems must give
// records that come back byte for byte through the CSV of every delimiter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv.h"
#include "fuzz/fuzz_check.h"
#include "store/record.h"

namespace {

bool SameRecords(const std::vector<store::TransistorRecord>& a,
                 const std::vector<store::TransistorRecord>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const csv::ImportResult whole = csv::CatalogueOfCsv(text);

  csv::CatalogueReader reader;
  std::vector<csv::Problem> problems;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.Feed(text.substr(at, piece));
    for (auto& p : reader.TakeProblems()) problems.push_back(std::move(p));
  }
  reader.Finish();
  for (auto& p : reader.TakeProblems()) problems.push_back(std::move(p));

  FUZZ_CHECK(problems.size() == whole.problems.size(), "%zu problems in pieces of %zu, %zu whole",
             problems.size(), piece, whole.problems.size());
  FUZZ_CHECK(reader.ProblemCount() == whole.problem_count, "counted %zu in pieces, %zu whole",
             reader.ProblemCount(), whole.problem_count);
  FUZZ_CHECK(problems.size() == std::min(reader.ProblemCount(), csv::kProblemsShown),
             "counted %zu, reported %zu", reader.ProblemCount(), problems.size());
  long last_line = 0;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    FUZZ_CHECK(problems[i].line == whole.problems[i].line &&
                   problems[i].reason == whole.problems[i].reason,
               "problem %zu: line %ld '%s' in pieces, line %ld '%s' whole", i, problems[i].line,
               problems[i].reason.c_str(), whole.problems[i].line, whole.problems[i].reason.c_str());
    FUZZ_CHECK(problems[i].line >= last_line, "problem %zu at line %ld after line %ld", i,
               problems[i].line, last_line);
    last_line = problems[i].line;
  }
  if (!whole.problems.empty()) return 0;
  FUZZ_CHECK(SameRecords(reader.Records(), whole.records), "%zu records in pieces, %zu whole",
             reader.Records().size(), whole.records.size());
  for (char delimiter : {csv::kComma, csv::kSemicolon, csv::kTab}) {
    const csv::ImportResult back = csv::CatalogueOfCsv(csv::CsvOfCatalogue(whole.records, delimiter));
    FUZZ_CHECK(back.problems.empty(), "delimiter %d: line %ld: %s", delimiter,
               back.problems.empty() ? 0 : back.problems[0].line,
               back.problems.empty() ? "" : back.problems[0].reason.c_str());
    FUZZ_CHECK(SameRecords(back.records, whole.records), "delimiter %d: %zu records back of %zu",
               delimiter, back.records.size(), whole.records.size());
  }
  return 0;
}
