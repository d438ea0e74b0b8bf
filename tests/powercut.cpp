/*
 * Turns the file calls reported by the watcher interface into a model of what the disk holds, and
 * computes from it the directory left after a power cut. BeforeChange counts a call and may end
 * the run; the callbacks for writes, truncations and flushes then move bytes between a file's
 * pending list and its flushed image, while those for links, removals and renames touch the
 * visible names alone. Files are known by number, so a name can move or vanish without disturbing
 * bytes or open descriptors. Once the power is off the callbacks leave the disk state as it was,
 * and AfterPowerCut can replay it under many choices.
 */
#include "tests/powercut.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace powercut {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSector = 512;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Used both for real flushes and for replaying pending changes, so the two agree on gaps: "abc"
// with one byte written at offset 5 becomes six bytes, the two between being zero.
void Apply(std::string& bytes, const DiskState::Change& change) {
  if (change.truncation) {
    bytes.resize(static_cast<std::size_t>(change.offset));
    return;
  }
  const auto end = static_cast<std::size_t>(change.offset) + change.bytes.size();
  if (bytes.size() < end) bytes.resize(end);  // a hole reads as zeros
  std::memcpy(bytes.data() + change.offset, change.bytes.data(), change.bytes.size());
}

// A pending change of a file, whole or one sector of a write.
struct Piece {
  int file;
  std::size_t rank;  // place among all pending changes, in the order they were made
  DiskState::Change change;
};

// The map groups changes by file number, so they are sorted by sequence to restore the order of
// the calls across files. Sequence numbers do not repeat, so the sort has no ties to settle.
std::vector<Piece> PendingInOrder(const DiskState& state, bool torn) {
  std::vector<Piece> pieces;
  for (const auto& [number, file] : state.files) {
    for (const DiskState::Change& change : file.pending) pieces.push_back({number, 0, change});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.change.sequence < b.change.sequence; });
  // Ranks are given before tearing, so the sectors of one write share its rank.
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i].rank = i;
  if (!torn) return pieces;
  std::vector<Piece> sectors;
  for (const Piece& piece : pieces) {
    if (piece.change.truncation) {
      sectors.push_back(piece);
      continue;
    }
    const std::int64_t end = piece.change.offset + static_cast<std::int64_t>(piece.change.bytes.size());
    for (std::int64_t at = piece.change.offset; at < end;) {
      // Cuts at multiples of 512 in the file, not in the write: 1000 bytes at offset 300 become
      // 300-512, 512-1024 and 1024-1300. An empty write gives no sectors.
      const std::int64_t next = std::min(end, (at / kSector + 1) * kSector);
      Piece sector = piece;
      sector.change.offset = at;
      sector.change.bytes = piece.change.bytes.substr(static_cast<std::size_t>(at - piece.change.offset),
                                                      static_cast<std::size_t>(next - at));
      sectors.push_back(std::move(sector));
      at = next;
    }
  }
  return sectors;
}

}  // namespace

std::string Describe(const Choice& choice) {
  switch (choice.persist) {
    case Persist::kNothing: return "nothing pending persisted";
    case Persist::kEverything: return "everything pending persisted";
    case Persist::kPrefix: return "the first " + std::to_string(choice.n) + " pending changes persisted";
    case Persist::kAllButOneFile: return "all pending changes but those of file " + std::to_string(choice.n) + " persisted";
    case Persist::kTornSubset: return "a torn subset of the pending sectors persisted, seed " + std::to_string(choice.n);
  }
  return "?";
}

std::size_t DiskState::PendingCount() const {
  std::size_t count = 0;
  for (const auto& entry : files) count += entry.second.pending.size();
  return count;
}

// Images are rebuilt for every file, named or not, and only then looked up through the flushed
// names. A file whose name was never flushed is therefore missing from the result even if all its
// bytes persisted.
Directory DiskState::AfterPowerCut(const Choice& choice) const {
  std::map<int, std::string> bytes;
  for (const auto& [number, file] : files) bytes[number] = file.flushed;
  // Seeded from the choice, so a failing torn subset can be repeated from the seed that Describe
  // prints.
  std::mt19937_64 random(static_cast<std::uint64_t>(choice.n));
  for (const Piece& piece : PendingInOrder(*this, choice.persist == Persist::kTornSubset)) {
    bool kept = false;
    switch (choice.persist) {
      case Persist::kNothing: kept = false; break;
      case Persist::kEverything: kept = true; break;
      case Persist::kPrefix: kept = piece.rank < static_cast<std::size_t>(choice.n); break;
      case Persist::kAllButOneFile: kept = piece.file != choice.n; break;
      case Persist::kTornSubset: kept = (random() & 1) != 0; break;
    }
    // A dropped piece does not hold back later ones: a write can persist although an earlier
    // truncation of the same file did not.
    if (kept) Apply(bytes[piece.file], piece.change);
  }
  Directory directory;
  for (const auto& [name, number] : names) directory[name] = bytes[number];
  return directory;
}

std::vector<Choice> DiskState::Choices(int torn_subsets) const {
  std::vector<Choice> choices = {{Persist::kNothing, 0}};
  const std::size_t pending = PendingCount();
  if (pending == 0) return choices;
  choices.push_back({Persist::kEverything, 0});
  // Prefixes of 0 and of all changes are left out, being kNothing and kEverything. Three pending
  // changes in two files give nothing, everything, prefixes 1 and 2, and two all-but-one choices,
  // before the torn ones.
  for (std::size_t n = 1; n < pending; ++n) choices.push_back({Persist::kPrefix, static_cast<long>(n)});
  std::vector<int> with_pending;
  for (const auto& [number, file] : files) {
    if (!file.pending.empty()) with_pending.push_back(number);
  }
  // With one file pending, all but its changes is nothing.
  if (with_pending.size() > 1) {
    for (int number : with_pending) choices.push_back({Persist::kAllButOneFile, number});
  }
  for (int seed = 1; seed <= torn_subsets; ++seed) choices.push_back({Persist::kTornSubset, seed});
  return choices;
}

// The path is made canonical because InDirectory compares it with resolved parents; a directory
// that does not exist makes this throw.
Simulation::Simulation(const fs::path& directory) : directory_(fs::canonical(directory)) {
  for (const auto& entry : fs::directory_iterator(directory_)) {
    if (!entry.is_regular_file()) continue;
    const int number = NewFile(ReadFile(entry.path()));
    visible_[entry.path().filename().string()] = number;
  }
  disk_.names = visible_;
  platform::watch::SetFileWatcher(this);
}

Simulation::~Simulation() { platform::watch::SetFileWatcher(nullptr); }

DiskState Simulation::State() const { return lost_ ? at_cut_ : disk_; }

std::vector<std::string> Simulation::VisibleNames() const {
  std::vector<std::string> names;
  for (const auto& entry : visible_) names.push_back(entry.first);
  return names;
}

// Calls the system directly, so that Closed does not erase entries from the map while it is being
// walked.
void Simulation::CloseLeftDescriptors() {
  for (const auto& entry : descriptors_) ::close(entry.first);
  descriptors_.clear();
}

bool Simulation::InDirectory(const char* path) const {
  std::error_code error;
  const fs::path parent = fs::weakly_canonical(fs::absolute(path, error).parent_path(), error);
  return !error && parent == directory_;
}

std::string Simulation::NameIn(const char* path) const {
  return InDirectory(path) ? fs::path(path).filename().string() : std::string();
}

int Simulation::NewFile(std::string flushed) {
  const int number = next_file_++;
  disk_.files[number].flushed = std::move(flushed);
  return number;
}

// Null for a descriptor that is not tracked, which callers take as a file outside the simulation.
DiskState::File* Simulation::FileOf(int fd) {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : &disk_.files[found->second];
}

// Counting starts at 1, so a cut_before_ of 0 never matches. The state is copied before the throw,
// and later calls return at once, so cleanup during unwinding neither throws again nor alters the
// picture.
void Simulation::BeforeChange() {
  if (lost_) return;
  ++changes_;
  if (changes_ == cut_before_) {
    at_cut_ = disk_;
    lost_ = true;
    throw PowerLost{};
  }
  if (observer_) observer_();
}

void Simulation::Opened(const char* path, int flags, int fd) {
  // Done even after the cut: the system reuses descriptor numbers, and a stale entry would tie
  // this one to another file.
  descriptors_.erase(fd);
  if (lost_) return;
  // The whole mask is compared because O_TMPFILE contains the bit of O_DIRECTORY, which a plain
  // directory open also sets.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    // A file without a name in the directory: on the disk only once linked and flushed there.
    std::error_code error;
    fs::path directory = fs::absolute(path, error);
    if (directory.filename().empty()) directory = directory.parent_path();  // "dir/"
    if (fs::weakly_canonical(directory, error) == directory_ && !error) {
      descriptors_[fd] = NewFile({});
      ++unnamed_opens_;
    }
    return;
  }
  const std::string name = NameIn(path);
  if (name.empty()) return;
  int number = 0;
  if (const auto found = visible_.find(name); found != visible_.end()) {
    number = found->second;
    if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) {
      // Emptying on open is pending like any truncation, so the old contents can return after a
      // cut.
      disk_.files[number].pending.push_back({++sequence_, true, 0, {}});
    }
  } else if ((flags & O_CREAT) != 0) {
    number = NewFile({});  // its name is on the disk only after a directory flush
    visible_[name] = number;
  } else {
    // Made behind the program's back since the simulation began: taken as flushed.
    number = NewFile(ReadFile(directory_ / name));
    visible_[name] = number;
    disk_.names[name] = number;
  }
  descriptors_[fd] = number;
}

void Simulation::Linked(int fd, const char* path) {
  if (lost_) return;
  const auto found = descriptors_.find(fd);
  if (const std::string name = NameIn(path); !name.empty() && found != descriptors_.end()) {
    visible_[name] = found->second;
  }
}

void Simulation::Written(int fd, std::int64_t offset, const void* data, std::size_t length) {
  if (lost_) return;
  if (DiskState::File* file = FileOf(fd)) {
    file->pending.push_back({++sequence_, false, offset, std::string(static_cast<const char*>(data), length)});
  }
}

void Simulation::Truncated(int fd, std::int64_t size) {
  if (lost_) return;
  if (DiskState::File* file = FileOf(fd)) file->pending.push_back({++sequence_, true, size, {}});
}

// Settles this file's bytes only; other files' older changes stay pending, and a new name still
// waits for DirectoryFlushed.
void Simulation::Flushed(int fd) {
  if (lost_) return;
  if (DiskState::File* file = FileOf(fd)) {
    for (const DiskState::Change& change : file->pending) Apply(file->flushed, change);
    file->pending.clear();
  }
}

// Pending changes stay, since closing a file does not flush it.
void Simulation::Closed(int fd) { descriptors_.erase(fd); }

// The file's bytes are kept: the flushed names may still lead to them, and so may an open
// descriptor.
void Simulation::Removed(const char* path) {
  if (lost_) return;
  if (const std::string name = NameIn(path); !name.empty()) visible_.erase(name);
}

// Moves the number, not the bytes. When the target replaces an older file, disk_.names keeps the
// old number until the directory flush, so a cut before it brings the old file back. A move out of
// the directory just drops the name.
void Simulation::Renamed(const char* from, const char* to) {
  if (lost_) return;
  const std::string source = NameIn(from);
  const std::string target = NameIn(to);
  int number = 0;
  if (!source.empty()) {
    const auto found = visible_.find(source);
    if (found == visible_.end()) return;
    number = found->second;
    visible_.erase(found);
  } else if (!target.empty()) {
    number = NewFile(ReadFile(directory_ / target));  // came from elsewhere, flushed there
  }
  if (!target.empty()) visible_[target] = number;
}

void Simulation::DirectoryFlushed(const char* name_in_dir) {
  if (lost_) return;
  if (!InDirectory(name_in_dir)) return;
  // Names become durable regardless of contents: a new file with unflushed writes can be found
  // empty after a cut.
  disk_.names = visible_;
  ++directory_flushes_;
}

Directory ReadDirectory(const fs::path& directory) {
  Directory contents;
  for (const auto& entry : fs::directory_iterator(directory)) {
    contents[entry.path().filename().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<not a file>";
  }
  return contents;
}

void WriteDirectory(const fs::path& directory, const Directory& contents) {
  // A power cut changes no file's identity: a name that stays keeps its inode (the journal
  // records the data file's), rewritten in place.
  std::vector<fs::path> gone;
  // Paths are collected first, so that nothing is removed while the directory is being iterated.
  // Something other than a regular file goes even if its name is wanted, making room for the file.
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (!contents.count(entry.path().filename().string()) || !entry.is_regular_file()) gone.push_back(entry.path());
  }
  for (const fs::path& path : gone) fs::remove_all(path);
  for (const auto& [name, bytes] : contents) {
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace powercut
