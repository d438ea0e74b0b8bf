// Rendering of the loaded module into memory, for tests: the same player, emulator, tick
// stepping and fade that the playback thread feeds to the sound device, with no device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::music_render {

inline constexpr int kRate = 44100;       // frames per second
inline constexpr int kChannels = 2;       // interleaved left, right
inline constexpr int kFadeFrames = kRate / 2;

inline constexpr std::size_t kNoFade = static_cast<std::size_t>(-1);

// Up to `frames` frames of the module that LoadMusic holds, as signed 16-bit interleaved
// stereo. With fade_at set, the fade-out starts at that frame, as after StopMusic, and the
// result ends where the fade does. Empty when no module is loaded or the player refuses it.
std::vector<std::int16_t> RenderLoaded(std::size_t frames, std::size_t fade_at = kNoFade);

}  // namespace platform::music_render
