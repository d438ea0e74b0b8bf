#include "csv/messages.h"

#include <cerrno>
#include <cstring>

namespace csv {

std::string Counted(std::size_t n, const char* one, const char* few, const char* many) {
  const std::size_t tens = n % 100, units = n % 10;
  const bool is_few = units >= 2 && units <= 4 && (tens < 12 || tens > 14);
  return std::to_string(n) + " " + (n == 1 ? one : is_few ? few : many);
}

std::string ErrorText(int error) {
  switch (error) {
    case ENOENT: return "nie ma takiego pliku ani katalogu";
    case EACCES: return "brak dostępu";
    case EPERM: return "operacja niedozwolona";
    case EEXIST: return "plik już istnieje";
    case EISDIR: return "to jest katalog";
    case ENOTDIR: return "to nie jest katalog";
    case ENOSPC: return "brak miejsca na urządzeniu";
    case EDQUOT: return "przekroczony przydział dyskowy";
    case EFBIG: return "plik jest za duży";
    case EROFS: return "system plików jest tylko do odczytu";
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

}  // namespace csv
