// The music kit: which files load, what the player makes of a loaded module (rendered into
// memory), and the kit in a process of its own against ALSA devices set up through HOME: a
// file that captures the sound, no device at all, and devices that never take a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/music.h"
#include "platform/music_render.h"
#include "tests/hsc_modules.h"

namespace {

namespace fs = std::filesystem;
using platform::music_render::kChannels;
using platform::music_render::kFadeFrames;
using platform::music_render::kRate;
using platform::music_render::RenderLoaded;

class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tranzyst-music-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    platform::LoadMusic("");  // nothing stays loaded for the next test
    fs::remove_all(dir_);
  }

  std::string Write(const std::vector<std::uint8_t>& bytes, const char* name = "MUSIC6.HSC") {
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
  bool Load(const std::vector<std::uint8_t>& bytes) { return platform::LoadMusic(Write(bytes).c_str()); }

  fs::path dir_;
};

// Root mean square of interleaved samples, full scale 1.
double Rms(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(count)) / 32768.0;
}
// RMS of frames [first, first + frames).
double Rms(const std::vector<std::int16_t>& samples, std::size_t first, std::size_t frames) {
  first = std::min(first * kChannels, samples.size());
  const std::size_t count = std::min(frames * kChannels, samples.size() - first);
  return Rms(samples.data() + first, count);
}
std::size_t Frames(const std::vector<std::int16_t>& samples) { return samples.size() / kChannels; }
constexpr std::size_t Seconds(double s) { return static_cast<std::size_t>(s * kRate); }

// A tune at full level is well above this; rounding noise and silence are far below it.
constexpr double kSoundFloor = 0.01;

hsc::Module WithOrders(int patterns, std::vector<std::uint8_t> orders) {
  hsc::Module m = hsc::TuneOfPatterns(patterns);
  m.orders.fill(hsc::kEnd);
  std::copy(orders.begin(), orders.end(), m.orders.begin());
  return m;
}

// ---- Loading -------------------------------------------------------------------------------

TEST_F(MusicTest, FilesThatAreNotModulesDoNotLoad) {
  EXPECT_FALSE(platform::LoadMusic((dir_ / "MUSIC6.HSC").c_str())) << "missing file";
  fs::create_directory(dir_ / "folder.hsc");
  EXPECT_FALSE(platform::LoadMusic((dir_ / "folder.hsc").c_str())) << "directory";
  EXPECT_FALSE(Load({})) << "empty file";
}

TEST_F(MusicTest, SizeLimits) {
  const std::vector<std::uint8_t> one_pattern = hsc::TuneOfPatterns(1).Encode();
  const std::vector<std::uint8_t> fifty = hsc::TuneOfPatterns(50).Encode();
  ASSERT_EQ(one_pattern.size(), 2739u);
  ASSERT_EQ(fifty.size(), 59187u);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool loads;
  } cases[] = {
      {"one pattern", one_pattern, true},
      {"one byte short of a pattern", {one_pattern.begin(), one_pattern.end() - 1}, false},
      {"instruments and orders only", {one_pattern.begin(), one_pattern.begin() + 1587}, false},
      {"fifty patterns", fifty, true},
      {"fifty patterns and a byte", hsc::TuneOfPatterns(50).Encode(1), true},
      {"fifty patterns and two bytes", hsc::TuneOfPatterns(50).Encode(2), false},
      {"far too large", hsc::TuneOfPatterns(50).Encode(100000), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.bytes), c.loads) << c.what << ", " << c.bytes.size() << " bytes";
    EXPECT_EQ(!RenderLoaded(100).empty(), c.loads) << c.what;
  }
}

TEST_F(MusicTest, OrderListsThatWouldSendThePlayerAstray) {
  struct Case {
    const char* what;
    int patterns;
    std::vector<std::uint8_t> orders;
    bool loads;
  } cases[] = {
      {"two patterns and a jump back", 2, {0x00, 0x01, 0x80}, true},
      {"plays to the end mark", 2, {0x00, 0x01, 0xFF}, true},
      {"every order a pattern", 50, {}, true},
      {"ends at once", 2, {0xFF, 0x00, 0x01}, false},
      {"starts with a jump", 2, {0x80, 0x00}, false},
      {"starts on a pattern the file lacks", 2, {0x05, 0x00}, false},
      {"starts on a pattern above 49", 50, {0x32, 0x00}, false},
      {"jumps onto itself", 2, {0x00, 0x81}, false},
      {"jumps onto a jump", 4, {0x00, 0x82, 0x80}, false},
      {"jumps onto the end mark", 4, {0x00, 0x01, 0x83, 0xFF}, false},
      {"jumps onto a pattern the file lacks", 4, {0x00, 0x83, 0x01, 0x07}, false},
      {"a jump past the end mark still counts", 2, {0x00, 0xFF, 0x81}, false},
      {"a jump to an order beyond the patterns reads as the end", 2, {0x00, 0x01, 0x85}, true},
      {"a pattern above 49 reads as the end", 2, {0x00, 0x01, 0x32, 0x81}, true},
      {"a jump onto a later pattern", 4, {0x00, 0x82, 0x03, 0x80}, true},
  };
  for (const Case& c : cases) {
    hsc::Module m = c.orders.empty() ? hsc::TuneOfPatterns(c.patterns) : WithOrders(c.patterns, c.orders);
    EXPECT_EQ(Load(m.Encode()), c.loads) << c.what;
  }
}

TEST_F(MusicTest, ARefusedFileLeavesNothingLoaded) {
  ASSERT_TRUE(Load(hsc::SimpleTune().Encode()));
  ASSERT_FALSE(RenderLoaded(100).empty());
  EXPECT_FALSE(Load(WithOrders(2, {0xFF}).Encode()));
  EXPECT_TRUE(RenderLoaded(100).empty());
}

// Damaged modules: random bytes, cut and padded files, order lists and patterns full of jumps,
// breaks and speed changes. None may crash, whether it loads or not; those that load are
// played for a few seconds, long enough to run through many orders.
TEST_F(MusicTest, FuzzedFilesNeverCrash) {
  std::mt19937 random(20240611);
  auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  auto byte = [&random] { return static_cast<std::uint8_t>(random()); };
  int loaded = 0;
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> bytes;
    if (round % 10 == 0) {
      bytes.resize(2739 + below(59188 - 2739 + 1));
      for (auto& b : bytes) b = byte();
    } else {
      const int patterns = 1 + static_cast<int>(below(round % 3 == 0 ? 50 : 4));
      hsc::Module m = hsc::TuneOfPatterns(patterns);
      for (auto& instrument : m.instruments) {
        if (below(4) == 0) for (auto& b : instrument) b = byte();
      }
      for (auto& order : m.orders) {
        switch (below(6)) {
          case 0: order = byte(); break;
          case 1: order = hsc::Jump(static_cast<int>(below(52))); break;
          case 2: order = static_cast<std::uint8_t>(below(52)); break;
          default: break;
        }
      }
      for (auto& pattern : m.patterns) {
        for (auto& cell : pattern.cells) {
          switch (below(40)) {
            case 0: cell.note = byte(); break;
            case 1: cell.effect = byte(); break;
            case 2: cell.effect = hsc::kPatternBreak; break;
            case 3: cell.effect = static_cast<std::uint8_t>(0xD0 | below(16)); break;
            case 4: cell.effect = hsc::Speed(1); break;
            case 5: cell.note = static_cast<std::uint8_t>(0x80 | below(128)); cell.effect = byte(); break;
            default: break;
          }
        }
      }
      bytes = m.Encode(below(8) == 0 ? below(1200) : 0);
      if (below(8) == 0) bytes.resize(below(static_cast<unsigned>(bytes.size()) + 1));
    }
    if (Load(bytes)) {
      ++loaded;
      EXPECT_EQ(Frames(RenderLoaded(Seconds(3))), Seconds(3)) << "round " << round;
    } else {
      ++refused;
      EXPECT_TRUE(RenderLoaded(100).empty()) << "round " << round;
    }
  }
  // The mix must exercise both sides of the check.
  EXPECT_GT(loaded, 50);
  EXPECT_GT(refused, 50);
}

// ---- Playback, rendered into memory --------------------------------------------------------

TEST_F(MusicTest, TheTuneSoundsAndRepeats) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> orders;
  } cases[] = {
      {"jump back to order 0", {0x00, 0x01, 0x80}},
      {"end mark", {0x00, 0x01, 0xFF}},
  };
  // Two patterns at 2 ticks a row last 256 ticks, about 14 s; 40 s go round almost three times.
  for (const Case& c : cases) {
    hsc::Module m = hsc::SimpleTune();
    m.orders.fill(hsc::kEnd);
    std::copy(c.orders.begin(), c.orders.end(), m.orders.begin());
    ASSERT_TRUE(Load(m.Encode())) << c.what;
    const std::vector<std::int16_t> samples = RenderLoaded(Seconds(40));
    ASSERT_EQ(Frames(samples), Seconds(40)) << c.what;
    EXPECT_GT(Rms(samples, 0, Frames(samples)), 3 * kSoundFloor) << c.what;
    for (std::size_t second = 0; second < 40; ++second) {
      EXPECT_GT(Rms(samples, Seconds(double(second)), Seconds(1)), kSoundFloor)
          << c.what << ": silent in second " << second;
    }
    // The tune starts over: its third round sounds like its first.
    const std::size_t round = static_cast<std::size_t>(256 * kRate / 18.2);
    EXPECT_NEAR(Rms(samples, 2 * round + Seconds(1), Seconds(5)), Rms(samples, Seconds(1), Seconds(5)),
                0.2 * Rms(samples, Seconds(1), Seconds(5)))
        << c.what;
  }
}

TEST_F(MusicTest, StopFadesToSilenceWithinHalfASecond) {
  ASSERT_TRUE(Load(hsc::SimpleTune().Encode()));
  const std::size_t stop = Seconds(3.3);
  const std::vector<std::int16_t> plain = RenderLoaded(Seconds(5));
  const std::vector<std::int16_t> faded = RenderLoaded(Seconds(5), stop);

  // Untouched up to the stop, then at most half a second more, and then nothing.
  ASSERT_GE(Frames(faded), stop);
  EXPECT_TRUE(std::equal(faded.begin(), faded.begin() + std::ptrdiff_t(stop * kChannels), plain.begin()));
  EXPECT_LE(Frames(faded), stop + kFadeFrames);
  EXPECT_GE(Frames(faded), stop + Seconds(0.45));

  // Against the same music unfaded, each tenth of a second is quieter than the one before,
  // from nearly full level down to silence.
  std::vector<double> ratios;
  for (std::size_t at = stop; at + Seconds(0.1) <= Frames(faded); at += Seconds(0.1)) {
    ratios.push_back(Rms(faded, at, Seconds(0.1)) / Rms(plain, at, Seconds(0.1)));
  }
  ASSERT_GE(ratios.size(), 4u);
  EXPECT_GT(ratios.front(), 0.5);
  EXPECT_LT(ratios.back(), 0.05);
  EXPECT_TRUE(std::is_sorted(ratios.rbegin(), ratios.rend())) << ::testing::PrintToString(ratios);
  EXPECT_LT(Rms(faded, Frames(faded) - Seconds(0.01), Seconds(0.01)), 0.001);
}

TEST_F(MusicTest, NothingToRenderOrPlayWithoutAModule) {
  EXPECT_TRUE(RenderLoaded(1000).empty());
  // Harmless with nothing loaded, in any order.
  platform::StopMusic();
  platform::StartMusic();
  platform::EndMusicNow();
  platform::StopMusic();
}

// ---- The kit in a process of its own -------------------------------------------------------

class MusicProcessTest : public MusicTest {
 protected:
  struct Outcome {
    std::string exit_code;  // as the shell prints it; 124 when the time limit hit
    std::string out, err;
    bool started = false, stopped = false;
  };

  // Runs the probe with HOME at the test directory, holding the given ALSA configuration.
  Outcome RunProbe(const std::string& asoundrc, const char* mode, const std::string& wait_for = "") {
    std::ofstream(dir_ / ".asoundrc") << asoundrc;
    const std::string module = Write(hsc::SimpleTune().Encode());
    const std::string d = dir_.string();
    // XDG_CONFIG_HOME would add a second user configuration; the limit only guards the
    // suite against a hang, the probe's own waits are a second or two.
    std::string command = "cd '" + d + "' && env -u XDG_CONFIG_HOME HOME='" + d + "' timeout 30 '" +
                          TRANZYST_MUSIC_PROBE + "' '" + module + "' " + mode + " '" + d + "'";
    if (!wait_for.empty()) command += " '" + wait_for + "'";
    command += " >'" + d + "/out' 2>'" + d + "/err'; echo $? >'" + d + "/rc'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    Outcome o;
    o.exit_code = Slurp("rc");
    o.out = Slurp("out");
    o.err = Slurp("err");
    o.started = fs::exists(dir_ / "started");
    o.stopped = fs::exists(dir_ / "stopped");
    return o;
  }
  std::string Slurp(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

std::string CaptureTo(const std::string& file) {
  return "pcm.!default { type file slave.pcm \"null\" file \"" + file + "\" format \"raw\" }\n";
}

TEST_F(MusicProcessTest, SoundReachesTheDeviceAndFadesOutAfterStop) {
  const std::string raw = (dir_ / "out.raw").string();
  const Outcome o = RunProbe(CaptureTo(raw), "fade", raw);
  EXPECT_EQ(o.exit_code, "0\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  const std::string bytes = Slurp("out.raw");
  ASSERT_EQ(bytes.size() % (kChannels * 2), 0u);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(samples.data()));
  ASSERT_GE(Frames(samples), Seconds(2.5));

  const double full = Rms(samples, 0, Seconds(2));
  EXPECT_GT(full, 3 * kSoundFloor);
  // From the last stretch at half the full level or more to the end of the sound: a fade,
  // not a cut, and over within about 0.6 s.
  const std::size_t window = Seconds(0.02);
  std::size_t last_loud = 0;
  for (std::size_t at = 0; at + window <= Frames(samples); at += window) {
    if (Rms(samples, at, window) > 0.5 * full) last_loud = at + window;
  }
  const std::size_t tail = Frames(samples) - last_loud;
  EXPECT_GE(tail, Seconds(0.2));
  EXPECT_LE(tail, Seconds(0.6));
  EXPECT_LT(Rms(samples, Frames(samples) - window, window), 0.01 * full);
}

TEST_F(MusicProcessTest, WithoutAUsableDeviceNothingIsWrittenAndNothingWaits) {
  struct Case {
    const char* what;
    std::string asoundrc;
    const char* mode;
  } cases[] = {
      {"no such sound card", "pcm.!default { type hw card 57 }\n", "fade"},
      {"no such sound card, no stop", "pcm.!default { type hw card 57 }\n", "quit"},
      {"a configuration ALSA cannot parse", "pcm.!default { type \n", "fade"},
      // Opening a FIFO for writing waits for a reader that never comes.
      {"a device whose open never returns", CaptureTo((dir_ / "fifo").string()), "fade"},
      // The pipe fills and then every write waits.
      {"a device that never takes a sample", "pcm.!default { type file slave.pcm \"null\" file \"| exec sleep 30\" format \"raw\" }\n", "fade"},
      {"a device that never takes a sample, no stop", "pcm.!default { type file slave.pcm \"null\" file \"| exec sleep 30\" format \"raw\" }\n", "quit"},
  };
  ASSERT_EQ(std::system(("mkfifo '" + (dir_ / "fifo").string() + "'").c_str()), 0);
  for (const Case& c : cases) {
    fs::remove(dir_ / "started");
    fs::remove(dir_ / "stopped");
    const Outcome o = RunProbe(c.asoundrc, c.mode);
    EXPECT_EQ(o.exit_code, "0\n") << c.what;
    EXPECT_TRUE(o.started) << c.what << ": StartMusic did not return";
    EXPECT_TRUE(o.stopped) << c.what << ": StopMusic did not return";
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_EQ(o.err, "") << c.what;
  }
}

}  // namespace
