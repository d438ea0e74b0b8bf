// The power-cut layer of the tests: a simulated disk behind the program's file calls, in the
// manner of SQLite's crash simulation. The real files in one directory hold what the running
// program sees (the page cache); the layer keeps, for every file, its image as of its last
// flush and the writes and truncations made since, and the directory's names as of its last
// directory flush. At the chosen call the power goes: the run stops there (PowerLost is thrown
// out of the file call), and the disk that a restart would find is rebuilt from the flushed
// state plus a chosen part of the pending writes; names created, removed or renamed since the
// last directory flush are forgotten. Files outside the directory are not simulated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/file_watch.h"

namespace powercut {

// Thrown out of the file call at which the power goes; the call has done nothing.
struct PowerLost {};

// What part of the writes and truncations made since the last flushes reaches the disk.
enum class Persist {
  kNothing,
  kEverything,
  kPrefix,         // the first n of them, in the order they were made, over all files
  kAllButOneFile,  // all but those of file n (a file number of the state)
  kTornSubset,     // every write torn into its 512-byte sectors; a random half of the sectors
                   // and truncations, drawn from seed n, applied in order
};
struct Choice {
  Persist persist = Persist::kNothing;
  long n = 0;
};
std::string Describe(const Choice& choice);

// A directory's contents: file name -> bytes.
using Directory = std::map<std::string, std::string>;

// The disk at a moment: what is flushed for sure and what is still pending.
struct DiskState {
  struct Change {
    long sequence = 0;  // order of the call among all files
    bool truncation = false;
    std::int64_t offset = 0;  // a write's place, or a truncation's size
    std::string bytes;
  };
  struct File {
    std::string flushed;
    std::vector<Change> pending;
  };
  std::map<int, File> files;        // by file number
  std::map<std::string, int> names;  // the directory as of its last flush

  std::size_t PendingCount() const;
  // The directory that a restart finds after the power cut, with the pending changes persisted
  // as chosen.
  Directory AfterPowerCut(const Choice& choice) const;
  // Nothing, everything, every prefix, all but each file with pending changes, and torn_subsets
  // torn sector subsets.
  std::vector<Choice> Choices(int torn_subsets) const;
};

class Simulation final : public platform::watch::FileWatcher {
 public:
  // Takes every regular file of the directory as flushed, and installs itself as the watcher.
  explicit Simulation(const std::filesystem::path& directory);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The power goes before the nth call that can change the disk (1-based), or never (0).
  void CutBefore(long n) { cut_before_ = n; }
  // Called before every such call, the power still on (with the state the call finds).
  void AtEveryChange(std::function<void()> observer) { observer_ = std::move(observer); }
  long ChangesSeen() const { return changes_; }
  long DirectoryFlushes() const { return directory_flushes_; }
  long UnnamedOpens() const { return unnamed_opens_; }  // files made without a name
  bool PowerWentOff() const { return lost_; }
  // The disk as the power cut found it, or as it is now when the power stayed on.
  DiskState State() const;
  // The names of the directory as the running program sees them.
  std::vector<std::string> VisibleNames() const;
  // Closes what the stopped run left open; call after its own descriptors have been closed.
  void CloseLeftDescriptors();

  void BeforeChange() override;
  void Opened(const char* name, int flags, int fd) override;
  void Linked(int fd, const char* name) override;
  void Written(int fd, std::int64_t offset, const void* data, std::size_t length) override;
  void Truncated(int fd, std::int64_t size) override;
  void Flushed(int fd) override;
  void Closed(int fd) override;
  void Removed(const char* name) override;
  void Renamed(const char* from, const char* to) override;
  void DirectoryFlushed(const char* name_in_dir) override;

 private:
  // The path names something in the directory (its last part not resolved); its name there,
  // or empty when it lies elsewhere.
  bool InDirectory(const char* path) const;
  std::string NameIn(const char* path) const;
  int NewFile(std::string flushed);
  DiskState::File* FileOf(int fd);

  std::filesystem::path directory_;
  DiskState disk_;                      // names: as of the last directory flush
  std::map<std::string, int> visible_;  // the names as the program sees them
  std::map<int, int> descriptors_;      // open descriptor -> file number
  int next_file_ = 1;
  long sequence_ = 0;
  long changes_ = 0;
  long cut_before_ = 0;
  long directory_flushes_ = 0;
  long unnamed_opens_ = 0;
  bool lost_ = false;
  DiskState at_cut_;
  std::function<void()> observer_;
};

// The directory's regular files, and the directory made to hold exactly the given files (the
// files of names that stay rewritten in place, keeping their identity).
Directory ReadDirectory(const std::filesystem::path& directory);
void WriteDirectory(const std::filesystem::path& directory, const Directory& contents);

}  // namespace powercut
