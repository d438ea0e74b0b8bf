// The catalogue that tranzyst-csv reads or replaces, taken as the program takes it (locked,
// verified, refused while a journal lies beside it); an import's new file beside the real path.
// Always: while held, no run of the program works on it; the target is the old file or wholly
// the new one, with the old one's owner, group and mode, a link kept; the new file has no name
// until it is complete where the file system allows, and an import removes the names that a
// killed one left beside the target ("FILE.import-" and 16 hex digits). On failure: one message
// ("tranzyst-csv: ..."), result 1, nothing replaced; an empty target it made is removed again
// (also when SIGINT, SIGTERM or SIGHUP ends the import, as is the new file being written).
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"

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

  // The import's new catalogue: a new file beside the real target given the target's owner and
  // mode, the bytes written and flushed, named, renamed over the target, the directory flushed;
  // then the lock goes. 0, or 1 after the message (the old file untouched, the new one removed).
  int Replace(const void* records, std::size_t bytes);

 private:
  int Take(const std::string& name, bool write, bool create);
  void Release();
  void RemoveLeftImports();
  int Fill(int fd, const void* records, std::size_t bytes);
  int WriteNew(const std::string& temporary, const void* records, std::size_t bytes, int& fd);

  std::string name_;
  std::string real_;  // the target with every link resolved
  int fd_ = -1;
  bool created_ = false;
  platform::FileInfo info_;
};

}  // namespace csv
