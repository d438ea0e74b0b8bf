// One rendering of an HSC module: AdPlug's player over its OPL emulator, the tick clock and
// the fade, shared by the playback thread (platform/music.cpp) and the tests' renderer
// (tests/music_render.cpp, behind platform/music_render.h); included by those two alone.
// Always: frames come out in order, and none once the fade has run its course. A module the
// player refuses renders nothing (Loaded is false).
#pragma once

#include <adplug/hsc.h>
#include <adplug/wemuopl.h>
#include <binstr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/music.h"

namespace platform::music_tune {

using music_format::kChannels;
using music_format::kFadeFrames;
using music_format::kRate;
// About 23 ms: the thread looks at its flags at least this often while the device takes data.
inline constexpr std::size_t kChunkFrames = 1024;

// The module LoadMusic holds (empty when none).
const std::vector<std::uint8_t>& LoadedModule();

// Hands the module's bytes to the player as if they were a file.
class MemoryFile : public CFileProvider {
 public:
  explicit MemoryFile(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  binistream* open(std::string) const override {
    auto* stream = new binisstream(bytes_.data(), bytes_.size());
    stream->setFlag(binio::BigEndian, false);
    return stream;
  }
  void close(binistream* stream) const override { delete stream; }

 private:
  std::vector<std::uint8_t>& bytes_;
};

struct PlayerDelete {
  void operator()(ChscPlayer* player) const {
    player->~ChscPlayer();
    ::operator delete(player);
  }
};

// One playing tune: emulator, player, the tick clock and the fade. Renders frames in order;
// once the fade has run its course it renders no more.
class Tune {
 public:
  explicit Tune(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), opl_(kRate, true, kChannels == 2) {
    // The player leaves some channel state unset until a channel's first note, and a slide
    // before it would read whatever the allocation held; zeroed memory keeps such a module
    // deterministic.
    void* memory = ::operator new(sizeof(ChscPlayer));
    std::memset(memory, 0, sizeof(ChscPlayer));
    player_.reset(new (memory) ChscPlayer(&opl_));
    MemoryFile file(bytes_);
    loaded_ = player_->load("music.hsc", file);
    if (loaded_) frames_per_tick_ = kRate / static_cast<double>(player_->getrefresh());
  }

  bool Loaded() const { return loaded_; }
  void BeginFade() { fading_ = true; }
  bool Faded() const { return fading_ && fade_position_ >= kFadeFrames; }

  // Fills up to `frames` frames; fewer only once the fade is over.
  std::size_t Render(std::int16_t* out, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames && !Faded()) {
      if (tick_left_ < 1.0) {
        // The song's end is ignored: the player starts over by itself, so the tune repeats.
        player_->update();
        tick_left_ += frames_per_tick_;
      }
      std::size_t n = std::min(frames - done, static_cast<std::size_t>(tick_left_));
      if (fading_) n = std::min(n, static_cast<std::size_t>(kFadeFrames - fade_position_));
      std::int16_t* chunk = out + done * kChannels;
      opl_.update(chunk, static_cast<int>(n));
      tick_left_ -= static_cast<double>(n);
      if (fading_) Fade(chunk, n);
      done += n;
    }
    return done;
  }

 private:
  // Gain (1 - t / 0.5 s)^2: quick at first, gentle into silence.
  void Fade(std::int16_t* samples, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f, ++fade_position_) {
      const double left = static_cast<double>(kFadeFrames - fade_position_) / kFadeFrames;
      const double gain = left * left;
      for (int c = 0; c < kChannels; ++c) {
        std::int16_t& s = samples[f * kChannels + static_cast<std::size_t>(c)];
        s = static_cast<std::int16_t>(std::lround(s * gain));
      }
    }
  }

  std::vector<std::uint8_t> bytes_;
  CWemuopl opl_;
  std::unique_ptr<ChscPlayer, PlayerDelete> player_;
  bool loaded_ = false;
  double frames_per_tick_ = 0;
  double tick_left_ = 0;  // frames until the next tick, fraction kept
  bool fading_ = false;
  int fade_position_ = 0;  // frames of the fade rendered
};

}  // namespace platform::music_tune
