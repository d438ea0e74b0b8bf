// The Polish texts of tranzyst-csv that more than one message needs: counted nouns, the
// reasons of failed system calls, and the names that stand for standard input and output.
// Always: every text is UTF-8, as the CSV files are. Failure: none.
#pragma once

#include <cstddef>
#include <string>

namespace csv {

// The name for "-" in messages, as grep names it.
inline constexpr const char* kStandardInput = "(standardowe wejście)";
inline constexpr const char* kStandardOutput = "(standardowe wyjście)";

// The count with its Polish noun: 1 znak, 2-4 znaki (22-24, ...), 5-21 znaków.
std::string Counted(std::size_t n, const char* one, const char* few, const char* many);

// Why a system call failed, in Polish (the program's own texts).
std::string ErrorText(int error);

}  // namespace csv
