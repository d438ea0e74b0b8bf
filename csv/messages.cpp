/*
 * Joins counts to the matching Polish noun form and leaves error texts to the store.
 */
#include "csv/messages.h"

#include "store/datafile.h"

namespace csv {

std::string Counted(std::size_t n, const char* one, const char* few, const char* many) {
  const std::size_t tens = n % 100, units = n % 10;
  // 112 has units 2, but tens 12 rules out few.
  const bool is_few = units >= 2 && units <= 4 && (tens < 12 || tens > 14);
  return std::to_string(n) + " " + (n == 1 ? one : is_few ? few : many);
}

std::string ErrorText(int error) { return store::SystemErrorText(error); }

}  // namespace csv
