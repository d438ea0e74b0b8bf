#include "csv/target.h"

#include <cerrno>
#include <cstdio>
#include <random>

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
  const std::string journal = store::JournalPathOf(name);
  platform::FileInfo there;
  const int e = platform::PathInfo(journal.c_str(), false, there);
  if (e == ENOENT) return 0;
  Release();
  if (e != 0) return Refuse(journal + ": " + ErrorText(e));
  return Refuse(journal + " istnieje: przerwana zmiana pliku " + name +
                " czeka na wycofanie; najpierw uruchom na nim tranzyst");
}

int TakenCatalogue::TakeForExport(const std::string& name) { return Take(name, false, false); }

int TakenCatalogue::TakeForImport(const std::string& name, bool force) {
  // Read access is enough for the lock; the file itself is replaced, never written.
  if (int code = Take(name, false, true); code != 0) return code;
  if (!created_ && !force) {
    Release();
    return Refuse(name + " istnieje; podaj --force, aby go zastąpić");
  }
  return 0;
}

int TakenCatalogue::Replace(const void* records, std::size_t bytes) {
  const std::string temporary = TemporaryName(real_);
  int fd = -1;
  if (int e = platform::FileCreateNew(temporary.c_str(), fd); e != 0) {
    return Refuse(temporary + ": " + ErrorText(e));
  }
  if (platform::FileInfo made; platform::FileInfoOf(fd, made) == 0) {
    platform::RemoveIfEnded(1, temporary.c_str(), made, false);
  }
  // What the user set on the catalogue stays: a private one stays private, from before its
  // first record is written.
  int e = platform::FileKeepOwnerAndMode(fd, info_);
  std::size_t done = 0;
  if (e == 0) e = platform::FileWrite(fd, 0, records, bytes, done);
  if (e == 0 && done != bytes) e = ENOSPC;
  if (e == 0) e = platform::FileSync(fd);
  if (int c = platform::FileClose(fd); e == 0) e = c;
  if (e != 0) {
    platform::FileRemove(temporary.c_str());
    platform::ForgetRemoveIfEnded(1);
    return Refuse(temporary + ": " + ErrorText(e));
  }
  BeforeReplace();
  if (int r = platform::FileRename(temporary.c_str(), real_.c_str()); r != 0) {
    platform::FileRemove(temporary.c_str());
    platform::ForgetRemoveIfEnded(1);
    return Refuse("nie można zastąpić " + name_ + ": " + ErrorText(r));
  }
  platform::ForgetRemoveIfEnded(1);
  platform::ForgetRemoveIfEnded(0);
  created_ = false;  // filled now
  // The lock stays until the rename is on disk: no run may open the old file meanwhile.
  const int s = platform::DirectorySync(real_.c_str());
  Release();
  if (s != 0) return Refuse(name_ + " zastąpiony, ale nie udało się utrwalić jego katalogu: " + ErrorText(s));
  return 0;
}

}  // namespace csv
