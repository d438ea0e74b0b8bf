// The music kit. The module is read whole into memory at load; playback comes later, so for
// now StartMusic and StopMusic keep the program silent.
#include "platform/music.h"

#include <cstdint>
#include <vector>

#include "platform/host.h"

namespace platform {
namespace {
// Sizes of a valid HSC module: the instruments and order list alone, up to 50 patterns.
constexpr std::size_t kSmallestModule = 2739;
constexpr std::size_t kLargestModule = 59188;
std::vector<std::uint8_t> g_module;
}  // namespace

bool LoadMusic(const char* file_name) {
  g_module.assign(kLargestModule, 0);
  std::size_t size = 0;
  if (FileReadWhole(file_name, kLargestModule, g_module.data(), size) != 0 ||
      size < kSmallestModule) {
    g_module.clear();
    return false;
  }
  g_module.resize(size);
  return true;
}

void StartMusic() {}
void StopMusic() {}

}  // namespace platform
