// The music kit over AdPlug's HSC player, its DOSBox-derived OPL emulator (CWemuopl) and ALSA.
// The module is read whole and checked at load; each StartMusic copies it to a playback
// session whose thread builds the player, opens the "default" device and feeds it until told
// to fade or to quit. Only that thread touches the player and the device; the callers' side
// only sets flags and waits, with a bound, for a session to end.
#include "platform/music.h"
#include "platform/signals_blocked.h"

#include <alsa/asoundlib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/music_tune.h"

namespace platform {
namespace {

using music_tune::kChannels;
using music_tune::kChunkFrames;
using music_tune::kRate;
using music_tune::Tune;

// ---- The module ----------------------------------------------------------------------------
// Sizes of a valid HSC module: the instruments and the order list with one pattern, up to 50
// patterns (and one byte over, which the player still takes).
constexpr std::size_t kSmallestModule = 2739;
constexpr std::size_t kLargestModule = 59188;
constexpr std::size_t kOrderOffset = 128 * 12;
constexpr std::size_t kOrderCount = 51;
constexpr std::size_t kPatternOffset = kOrderOffset + kOrderCount;
constexpr std::size_t kPatternBytes = 64 * 9 * 2;
constexpr unsigned kHighestPattern = 49;
constexpr std::uint8_t kOrderEnd = 0xFF;

std::vector<std::uint8_t> g_module;


// The player has no magic number to go by and, given an order list that starts on the end
// or jumps onto a jump or an end, reads far past itself. So the list is read the way the
// player's loader will read it (an entry naming a pattern above 49 or one the file does not
// hold is the end), and then order 0 must be a pattern and every jump must land on one.
bool OrdersArePlayable(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t patterns_present = (size - kPatternOffset) / kPatternBytes;
  std::uint8_t orders[kOrderCount];
  for (std::size_t i = 0; i < kOrderCount; ++i) {
    std::uint8_t entry = bytes[kOrderOffset + i];
    const unsigned pattern = entry & 0x7Fu;
    if (pattern > kHighestPattern || pattern >= patterns_present) entry = kOrderEnd;
    orders[i] = entry;
  }
  auto is_pattern = [](std::uint8_t entry) { return (entry & 0x80u) == 0; };
  if (!is_pattern(orders[0])) return false;
  for (std::uint8_t entry : orders) {
    if (entry == kOrderEnd || is_pattern(entry)) continue;
    if (!is_pattern(orders[entry & 0x7Fu])) return false;
  }
  return true;
}

// ---- Playback sessions ---------------------------------------------------------------------
struct Session {
  std::vector<std::uint8_t> module;
  std::atomic<bool> stop{false};  // fade out, drain, end
  std::atomic<bool> quit{false};  // end now, drop what the device holds
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;       // under mutex: the thread has closed the device and is leaving
  bool abandoned = false;  // callers' side: detached while stuck in the device
  std::thread thread;
  Session* next = nullptr;
};

// Every session not yet joined, newest first; only the callers' thread walks the list. An
// abandoned session stays here for good, so its memory outlives the thread that uses it.
Session* g_sessions = nullptr;

// Writes all frames; false when told to quit or the device cannot go on.
bool WriteFrames(Session& s, snd_pcm_t* pcm, const std::int16_t* samples, std::size_t frames) {
  while (frames > 0) {
    if (s.quit) return false;
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, samples, frames);
    if (written < 0) {
      if (written == -EAGAIN) {
        snd_pcm_wait(pcm, 20);
        continue;
      }
      if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) return false;
      continue;
    }
    frames -= static_cast<std::size_t>(written);
    samples += static_cast<std::size_t>(written) * kChannels;
  }
  return true;
}

void Stream(Session& s, Tune& tune, snd_pcm_t* pcm) {
  std::vector<std::int16_t> buffer(kChunkFrames * kChannels);
  for (;;) {
    if (s.stop) tune.BeginFade();
    const std::size_t frames = tune.Render(buffer.data(), kChunkFrames);
    if (!WriteFrames(s, pcm, buffer.data(), frames)) break;
    if (tune.Faded()) {
      snd_pcm_drain(pcm);
      return;
    }
  }
  snd_pcm_drop(pcm);
}

void Play(Session* s) {
  snd_pcm_t* pcm = nullptr;
  try {
    // A stop that comes before anything was heard needs no fade and no device.
    if (!s->stop && !s->quit) {
      auto tune = std::make_unique<Tune>(std::move(s->module));
      if (tune->Loaded() && !s->stop && !s->quit &&
          snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) == 0) {
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                               kChannels, kRate, 1, 100000) == 0) {
          Stream(*s, *tune, pcm);
        }
      }
    }
  } catch (...) {
    // Out of memory in the middle of a tune: the music stops, the program goes on.
  }
  if (pcm != nullptr) snd_pcm_close(pcm);
  std::lock_guard lock(s->mutex);
  s->done = true;
  s->ended.notify_all();
}

bool WaitForEnd(Session& s, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(s.mutex);
  return s.ended.wait_until(lock, deadline, [&s] { return s.done; });
}

// Joins and frees the sessions whose threads are done.
void ReapEnded() {
  for (Session** link = &g_sessions; *link != nullptr;) {
    Session* s = *link;
    bool done = false;
    if (!s->abandoned) {
      std::lock_guard lock(s->mutex);
      done = s->done;
    }
    if (done) {
      s->thread.join();
      *link = s->next;
      delete s;
    } else {
      link = &s->next;
    }
  }
}

// ALSA reports its failures (no sound card, a broken configuration) on standard error, which
// would land in the middle of the full-screen page. The handler is process-wide, so it is set
// once, before any playback thread exists.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void PrepareOnce() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  snd_lib_error_set_handler(SilentAlsaError);
  std::atexit([] { EndMusicNow(); });
}

}  // namespace

namespace music_tune {
const std::vector<std::uint8_t>& LoadedModule() { return g_module; }
}  // namespace music_tune

bool LoadMusic(const char* file_name) {
  g_module.assign(kLargestModule, 0);
  std::size_t size = 0;
  if (FileReadWhole(file_name, kLargestModule, g_module.data(), size) != 0 ||
      size < kSmallestModule || !OrdersArePlayable(g_module.data(), size)) {
    g_module.clear();
    g_module.shrink_to_fit();
    return false;
  }
  g_module.resize(size);
  return true;
}

void StartMusic() {
  if (g_module.empty()) return;
  ReapEnded();
  // The newest session still playing (not fading) means the music is already on.
  if (g_sessions != nullptr && !g_sessions->abandoned && !g_sessions->stop) return;
  PrepareOnce();
  auto* s = new Session;
  s->module = g_module;
  {
    // The thread leaves the terminal's signals to the thread that waits for input.
    const SignalsBlocked blocked;
    try {
      s->thread = std::thread(Play, s);
    } catch (...) {
      delete s;  // no thread, no music
      s = nullptr;
    }
  }
  if (s == nullptr) return;
  s->next = g_sessions;
  g_sessions = s;
}

void StopMusic() {
  for (Session* s = g_sessions; s != nullptr; s = s->next) s->stop = true;
}

void EndMusicNow() {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  // A fade under way is let run to its end (half a second and the device's 0.1 s buffer);
  // then the rest are told to quit, which they see within one chunk of frames.
  const auto fade_deadline = steady_clock::now() + milliseconds(800);
  for (Session* s = g_sessions; s != nullptr; s = s->next) {
    if (!s->abandoned && s->stop) WaitForEnd(*s, fade_deadline);
  }
  for (Session* s = g_sessions; s != nullptr; s = s->next) s->quit = true;
  const auto quit_deadline = steady_clock::now() + milliseconds(300);
  for (Session* s = g_sessions; s != nullptr; s = s->next) {
    if (s->abandoned || WaitForEnd(*s, quit_deadline)) continue;
    // Stuck in the sound device: it keeps its session, which is never freed.
    s->thread.detach();
    s->abandoned = true;
  }
  ReapEnded();
}

}  // namespace platform
