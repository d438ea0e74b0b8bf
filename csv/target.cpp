#include "csv/target.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "csv/before_replace.h"
#include "csv/messages.h"
#include "platform/locale_text.h"
#include "store/datafile.h"

namespace csv {
namespace {

int Refuse(const std::string& message) {
  std::fputs(platform::TextForLocale("tranzyst-csv: " + message + "\n").c_str(), stderr);
  return 1;
}

std::string Why(const store::Refused& refused) {
  switch (refused.what) {
    case store::Refusal::kSystem: return ErrorText(refused.error);
    case store::Refusal::kInUse: return "jest w użyciu przez działający tranzyst";
    default: return store::RefusalText(refused);
  }
}

// Beside the real target, so that the rename stays within one directory and file system.
std::string TemporaryName(const std::string& real) {
  std::random_device device;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".import-%08x%08x", device(), device());
  return real + suffix;
}

// The bytes go in blocks, so that no single call holds the whole catalogue in flight.
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

}  // namespace

TakenCatalogue::~TakenCatalogue() { Release(); }

void TakenCatalogue::Release() {
  if (fd_ < 0) return;
  if (created_) {
    // Made empty to hold the lock while the CSV was read, and not filled: it goes, unless
    // the name has come to name another file meanwhile.
    platform::FileInfo named;
    if (platform::PathInfo(real_.c_str(), false, named) == 0 && named.device == info_.device &&
        named.inode == info_.inode && named.size == 0) {
      platform::FileRemove(real_.c_str());
    }
  }
  platform::ForgetRemoveIfEnded(0);
  platform::FileClose(fd_);
  fd_ = -1;
  created_ = false;
}

int TakenCatalogue::Take(const std::string& name, bool write, bool create) {
  name_ = name;
  store::TakenFile taken;
  if (const store::Refused refused = store::TakeFile(name.c_str(), write, create, taken)) {
    return Refuse(name + ": " + Why(refused));
  }
  fd_ = taken.fd;
  created_ = taken.created;
  info_ = taken.info;
  if (platform::FileRealPath(name.c_str(), real_) != 0) real_ = name;
  // Made empty only to be held: an interrupt, a kill or a hang-up while the CSV is read takes
  // it away again, as a failure does.
  if (created_) platform::RemoveIfEnded(0, real_.c_str(), info_, true);
  // Under the lock no run can leave a journal any more; one that is there already holds the
  // bytes of an interrupted change, which only the program puts back.
  for (const std::string& journal : store::JournalNamesOf(name)) {
    platform::FileInfo there;
    const int e = platform::PathInfo(journal.c_str(), false, there);
    if (e == ENOENT) continue;
    Release();
    if (e != 0) return Refuse(journal + ": " + ErrorText(e));
    return Refuse(journal + " istnieje: przerwana zmiana pliku " + name +
                  " czeka na wycofanie; najpierw uruchom na nim tranzyst");
  }
  return 0;
}

int TakenCatalogue::TakeForExport(const std::string& name) { return Take(name, false, false); }

int TakenCatalogue::TakeForImport(const std::string& name, bool force) {
  // Read access is enough for the lock; the file itself is replaced, never written.
  if (int code = Take(name, false, true); code != 0) return code;
  if (!created_ && !force) {
    Release();
    return Refuse(name + " istnieje; podaj --force, aby go zastąpić");
  }
  RemoveLeftImports();
  return 0;
}

void TakenCatalogue::RemoveLeftImports() {
  // Under the lock no other import of this catalogue is under way: a temporary name beside it
  // is what a killed one left, on a file system without unnamed files or in the moment between
  // naming its file and the rename. Leaving one is no failure of this import.
  store::RemoveLeftImports(real_);
}

// What the user set on the catalogue stays: a private one stays private, from before its first
// record is written. Then the records, flushed: 0 or errno.
int TakenCatalogue::Fill(int fd, const void* records, std::size_t bytes) {
  int e = platform::FileKeepOwnerAndMode(fd, info_);
  const auto* from = static_cast<const unsigned char*>(records);
  for (std::size_t at = 0; e == 0 && at < bytes;) {
    const std::size_t length = std::min(kWriteBlock, bytes - at);
    std::size_t done = 0;
    e = platform::FileWrite(fd, static_cast<std::int64_t>(at), from + at, length, done);
    if (e == 0 && done != length) e = ENOSPC;
    at += length;
  }
  if (e == 0) e = platform::FileSync(fd);
  return e;
}

// The new catalogue, complete and flushed, under the temporary name and open as fd (so that no
// call stands between its naming and the rename): 0, or errno with nothing left under that name.
int TakenCatalogue::WriteNew(const std::string& temporary, const void* records, std::size_t bytes,
                             int& fd) {
  fd = -1;
  // Without a name until it is complete: a kill or a power cut before then leaves nothing.
  if (platform::FileCreateUnnamed(real_.c_str(), fd) == 0) {
    int e = Fill(fd, records, bytes);
    platform::FileInfo made;
    if (e == 0) e = platform::FileInfoOf(fd, made);
    if (e == 0) {
      BeforeReplace();
      if (platform::FileLinkUnnamed(fd, temporary.c_str()) == 0) {
        platform::RemoveIfEnded(1, temporary.c_str(), made, false);
        return 0;
      }
    }
    platform::FileClose(fd);
    fd = -1;
    if (e != 0) return e;
    // Made, but it cannot be named (no /proc): written once more under a name.
  }
  // A file system without unnamed files: the name from the start, removed by the next import
  // should this one be killed.
  if (int e = platform::FileCreateNew(temporary.c_str(), fd); e != 0) return e;
  if (platform::FileInfo made; platform::FileInfoOf(fd, made) == 0) {
    platform::RemoveIfEnded(1, temporary.c_str(), made, false);
  }
  const int e = Fill(fd, records, bytes);
  if (e == 0) {
    BeforeReplace();
    return 0;
  }
  platform::FileClose(fd);
  fd = -1;
  platform::FileRemove(temporary.c_str());
  platform::ForgetRemoveIfEnded(1);
  return e;
}

int TakenCatalogue::Replace(const void* records, std::size_t bytes) {
  const std::string temporary = TemporaryName(real_);
  int fd = -1;
  if (int e = WriteNew(temporary, records, bytes, fd); e != 0) {
    return Refuse(temporary + ": " + ErrorText(e));
  }
  const int r = platform::FileRename(temporary.c_str(), real_.c_str());
  // Flushed already: what its close might still report is on the disk or was reported then.
  platform::FileClose(fd);
  if (r != 0) {
    platform::FileRemove(temporary.c_str());
    platform::ForgetRemoveIfEnded(1);
    return Refuse("nie można zastąpić " + name_ + ": " + ErrorText(r));
  }
  platform::ForgetRemoveIfEnded(1);
  platform::ForgetRemoveIfEnded(0);
  created_ = false;  // filled now
  // The undo of the program's last change undid a change of the file now replaced: it goes
  // (judged by content it would be refused anyway), and the import itself leaves none.
  platform::FileRemove(store::UndoPathOf(real_).c_str());
  // The lock stays until the rename is on disk: no run may open the old file meanwhile.
  const int s = platform::DirectorySync(real_.c_str());
  Release();
  if (s != 0) return Refuse(name_ + " zastąpiony, ale nie udało się utrwalić jego katalogu: " + ErrorText(s));
  return 0;
}

}  // namespace csv
