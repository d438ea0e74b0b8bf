// Rendering of the loaded module into memory, for tests: the same player, emulator, tick
// stepping and fade that the playback thread feeds to the sound device, with no device.
// Test builds only: tests/music_render.cpp defines it, so the program carries no renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/music.h"

namespace platform::music_render {

using music_format::kChannels;
using music_format::kFadeFrames;
using music_format::kRate;

inline constexpr std::size_t kNoFade = static_cast<std::size_t>(-1);

// Up to `frames` frames of the module that LoadMusic holds, as signed 16-bit interleaved
// stereo. With fade_at set, the fade-out starts at that frame, as after StopMusic, and the
// result ends where the fade does. Empty when no module is loaded or the player refuses it.
std::vector<std::int16_t> RenderLoaded(std::size_t frames, std::size_t fade_at = kNoFade);

}  // namespace platform::music_render
