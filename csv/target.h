// The catalogue file that tranzyst-csv reads (export) or replaces (import), taken as the
// program takes it: opened (an import's target created empty when missing), locked, verified
// against its path, and refused while a journal of an interrupted change lies beside it.
// Always: while a TakenCatalogue holds a file no run of the program works on it; an import
// leaves the target either as it was or wholly the new catalogue, written beside the target's
// real path (through a symbolic link: in the link target's directory, the link kept) with the
// target's owner, group and mode, and renamed over it. Failure: one message on standard error
// ("tranzyst-csv: ..."), the result 1, nothing replaced; a target this import created and did
// not fill is removed again.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host.h"

namespace csv {

class TakenCatalogue {
 public:
  TakenCatalogue() = default;
  ~TakenCatalogue();
  TakenCatalogue(const TakenCatalogue&) = delete;
  TakenCatalogue& operator=(const TakenCatalogue&) = delete;

  // 0, or 1 after the message. An existing target of an import needs force.
  int TakeForExport(const std::string& name);
  int TakeForImport(const std::string& name, bool force);
  int fd() const { return fd_; }

  // The import's new catalogue: bytes written to a new file beside the real target, flushed,
  // given the target's owner and mode, renamed over it, the directory flushed; then the lock
  // goes. 0, or 1 after the message (the old file untouched, the new one removed).
  int Replace(const void* records, std::size_t bytes);

 private:
  int Take(const std::string& name, bool write, bool create);
  void Release();

  std::string name_;
  std::string real_;  // the target with every link resolved
  int fd_ = -1;
  bool created_ = false;
  platform::FileInfo info_;
};

}  // namespace csv
