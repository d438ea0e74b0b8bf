// The tests' renderer of the loaded module (platform/music_render.h): the playback thread's
// tune, fed to memory instead of the sound device.
#include "platform/music_render.h"

#include <algorithm>

#include "platform/music_tune.h"

namespace platform::music_render {

std::vector<std::int16_t> RenderLoaded(std::size_t frames, std::size_t fade_at) {
  using music_tune::kChunkFrames;
  std::vector<std::int16_t> out;
  const std::vector<std::uint8_t>& module = music_tune::LoadedModule();
  if (module.empty()) return out;
  music_tune::Tune tune(module);
  if (!tune.Loaded()) return out;
  out.resize(frames * kChannels);
  std::size_t done = 0;
  while (done < frames) {
    if (done >= fade_at) tune.BeginFade();
    std::size_t want = std::min(kChunkFrames, frames - done);
    if (done < fade_at) want = std::min(want, fade_at - done);
    const std::size_t got = tune.Render(out.data() + done * kChannels, want);
    done += got;
    if (tune.Faded()) break;
  }
  out.resize(done * kChannels);
  return out;
}

}  // namespace platform::music_render
