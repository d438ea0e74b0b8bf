// The music kit in a process of its own, started the way the program starts it, for tests that
// point ALSA at a device through HOME (ALSA reads its configuration once per process).
// Usage: tranzyst_music_probe MODULE MODE DIR [OUTPUT]
//   MODE fade: StopMusic, then leave main; the exit waits for the fade.
//   MODE quit: leave main while the music plays.
// With OUTPUT, the stop waits until that file holds two seconds of sound (at most ten seconds
// of waiting), so the fade is sure to come after the device was open. The probe itself writes
// nothing to stdout or stderr: DIR/started and DIR/stopped tell how far it came.
// Exit codes: 0 done, 2 usage, 3 the module was refused.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/music.h"
#include "platform/music_render.h"

namespace {

void Mark(const std::filesystem::path& file) { std::ofstream(file) << "1"; }

void WaitForSound(const std::filesystem::path& output) {
  constexpr std::uintmax_t kTwoSeconds =
      2u * platform::music_render::kRate * platform::music_render::kChannels * 2u;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(output, error);
    if (!error && size >= kTwoSeconds) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return 2;
  const bool fade = std::strcmp(argv[2], "fade") == 0;
  if (!fade && std::strcmp(argv[2], "quit") != 0) return 2;
  const std::filesystem::path dir = argv[3];
  if (!platform::LoadMusic(argv[1])) return 3;
  platform::StartMusic();
  Mark(dir / "started");
  if (argc == 5) {
    WaitForSound(argv[4]);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (fade) platform::StopMusic();
  Mark(dir / "stopped");
  return 0;
}
