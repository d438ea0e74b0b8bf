/*
 * Works out the names that sit beside a data file, removes leftover import files, words failures
 * in Polish and takes the data file under an exclusive lock. TakeFile repeats TryTake until a
 * round ends without asking for another; a round opens or creates, checks the kind, locks, then
 * compares the path with the locked descriptor. Failures travel as a Refused value, which
 * RefusalText turns into words, using SystemErrorText for plain errno values. No state is kept
 * between calls: an open descriptor reaches the caller through TakenFile.
 */
#include "store/datafile.h"

#include <cerrno>
#include <cstring>

namespace store {

std::string JournalPathOf(const std::string& data_file) {
  std::string real;
  if (platform::FileRealPath(data_file.c_str(), real) != 0) real = data_file;
  return real + kJournalSuffix;
}

// For "/d/a.dat-journal" this gives that name, then "/d/a.dat-journal-2" and "/d/a.dat-journal-3".
// journal::Begin tries the names in this order and RecoverJournal visits each of them, so writing
// and recovery must keep sharing this list.
std::vector<std::string> JournalNamesFrom(const std::string& first) { return {first, first + "-2", first + "-3"}; }

std::vector<std::string> JournalNamesOf(const std::string& data_file) { return JournalNamesFrom(JournalPathOf(data_file)); }

// Must agree with UndoPath in journal.cpp, which reaches the same name by stripping the journal
// suffix from the journal's path.
std::string UndoPathOf(const std::string& data_file) {
  std::string real;
  if (platform::FileRealPath(data_file.c_str(), real) != 0) real = data_file;
  return real + "-undo";
}

bool IsImportName(std::string_view name, std::string_view base) {
  // Checking the length first keeps the substr calls below in range and leaves exactly the digits
  // for the loop: base "a.dat" needs 5 + 8 + 16 = 29 characters.
  if (name.size() != base.size() + kImportInfix.size() + kImportDigits) return false;
  if (name.substr(0, base.size()) != base || name.substr(base.size(), kImportInfix.size()) != kImportInfix) {
    return false;
  }
  for (char c : name.substr(base.size() + kImportInfix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void RemoveLeftImports(const std::string& real_path) {
  std::vector<std::string> names;
  if (platform::DirectoryNames(real_path.c_str(), names) != 0) return;
  // "/d/a.dat" splits into "/d/" and "a.dat"; without a slash the directory is empty and the paths
  // built below stay relative.
  const std::size_t slash = real_path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : real_path.substr(0, slash + 1);
  const std::string base = real_path.substr(directory.size());
  for (const std::string& left : names) {
    if (!IsImportName(left, base)) continue;
    const std::string path = directory + left;
    platform::FileInfo info;
    // The link itself is examined, not its target, so a symbolic link with a matching name is left
    // alone.
    if (platform::PathInfo(path.c_str(), false, info) == 0 && info.regular) {
      platform::FileRemove(path.c_str());
    }
  }
}

std::string RefusalText(const Refused& refused) {
  switch (refused.what) {
    case Refusal::kNone: return "";
    case Refusal::kInUse: return "plik jest używany przez inny uruchomiony program tranzyst";
    case Refusal::kNotRegular: return "to nie jest zwykły plik";
    case Refusal::kDanglingLink: return "dowiązanie symboliczne do nieistniejącego pliku";
    case Refusal::kKeepsChanging: return "plik był podmieniany w trakcie otwierania";
    case Refusal::kTooManyRecords: return "więcej niż 2147483647 rekordów";
    case Refusal::kSystem: break;
  }
  // A refused open is a matter of rights, whichever of the two the system gave.
  if (refused.error == EPERM) return "brak uprawnień";
  return SystemErrorText(refused.error);
}

std::string SystemErrorText(int error) {
  switch (error) {
    case ENOENT: return "nie ma takiego pliku ani katalogu";
    case EACCES: return "brak uprawnień";
    case EPERM: return "operacja niedozwolona";
    case EEXIST: return "plik już istnieje";
    case EISDIR: return "to jest katalog";
    case ENOTDIR: return "to nie jest katalog";
    case ENOSPC: return "brak miejsca na urządzeniu";
    case EDQUOT: return "przekroczony przydział dyskowy";
    case EFBIG: return "plik jest za duży";
    case EROFS: return "system plików tylko do odczytu";
    case EIO: return "błąd wejścia-wyjścia";
    case ENAMETOOLONG: return "za długa nazwa pliku";
    case ELOOP: return "za dużo poziomów dowiązań symbolicznych";
    case EMFILE:
    case ENFILE: return "za dużo otwartych plików";
    case ENOMEM: return "brak pamięci";
    case EPIPE: return "przerwany potok";
    case EBADF: return "zły deskryptor pliku";
    case EINVAL: return "nieprawidłowy argument";
    case EXDEV: return "łącze między różnymi systemami plików";
    case EBUSY: return "urządzenie lub zasób zajęty";
    case ETXTBSY: return "plik tekstowy zajęty";
    case EINTR: return "przerwane wywołanie systemowe";
    default: return "błąd " + std::to_string(error) + " (" + std::strerror(error) + ")";
  }
}


namespace {

bool SameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  // Inode numbers are unique only within one device, so both must match.
  return a.device == b.device && a.inode == b.inode;
}

// One round: open or create, check, lock, verify. Sets retry when the name moved under it.
Refused TryTake(const char* name, bool write, bool create, TakenFile& taken, bool& retry) {
  retry = false;
  // Clears what an earlier round left, so that created speaks of this round alone.
  taken = TakenFile{};
  int e = platform::FileOpenExisting(name, write, true, taken.fd);
  if (e == ENOENT && create) {
    e = platform::FileCreateNew(name, taken.fd);
    if (e == EEXIST) {
      // Made by another process since, or a link to nothing, which must not be followed.
      platform::FileInfo link;
      platform::FileInfo target;
      // Without this test a dangling link would fail to open and then fail to be created in every
      // round, and end up reported as a file that keeps changing.
      if (platform::PathInfo(name, false, link) == 0 && link.link &&
          platform::PathInfo(name, true, target) == ENOENT) {
        return {Refusal::kDanglingLink, ENOENT};
      }
      retry = true;
      return {Refusal::kKeepsChanging, EEXIST};
    }
    taken.created = e == 0;
  }
  if (e == EISDIR) return {Refusal::kNotRegular, e};
  if (e != 0) return {Refusal::kSystem, e};
  // Once the file is open, each failure must leave through here, or the descriptor would leak.
  auto give_up = [&](Refused refused) {
    platform::FileClose(taken.fd);
    taken.fd = -1;
    return refused;
  };
  platform::FileInfo opened;
  if (int s = platform::FileInfoOf(taken.fd, opened); s != 0) return give_up({Refusal::kSystem, s});
  if (!opened.regular) return give_up({Refusal::kNotRegular, 0});
  if (int l = platform::FileLockExclusive(taken.fd); l != 0) {
    // A lock held elsewhere is a final answer: retry stays false, so TakeFile does not wait for
    // it.
    return give_up(l == EWOULDBLOCK ? Refused{Refusal::kInUse, l} : Refused{Refusal::kSystem, l});
  }
  // The lock holds the inode; the name may name another one by now (replaced by a rename,
  // removed and made anew). Then the lock protects nothing that others will open.
  platform::FileInfo named;
  const int p = platform::PathInfo(name, true, named);
  if (p == ENOENT || (p == 0 && !SameFile(named, opened))) {
    retry = true;
    return give_up({Refusal::kKeepsChanging, 0});
  }
  if (p != 0) return give_up({Refusal::kSystem, p});
  // Read again because a previous lock holder may have changed the size between the first look and
  // the lock.
  if (int s = platform::FileInfoOf(taken.fd, taken.info); s != 0) return give_up({Refusal::kSystem, s});
  return {};
}

}  // namespace

Refused TakeFile(const char* name, bool write, bool create, TakenFile& taken) {
  constexpr int kAttempts = 20;
  Refused refused;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool retry = false;
    refused = TryTake(name, write, create, taken, retry);
    if (!retry) return refused;
  }
  // Reached only when all 20 rounds asked for a retry; the last round's kKeepsChanging is the
  // answer.
  return refused;
}

}  // namespace store
