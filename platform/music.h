// The music kit: plays an HSC module in the background while the program runs.
// Owns the module's bytes (loaded once) and the playback thread. Never writes to the terminal
// and never blocks the caller; without a module or a sound device it is silent. A module is
// checked before the player ever sees it, so a damaged file only means silence.
#pragma once

namespace platform {

// The sound the kit makes: signed 16-bit frames, interleaved left and right; a stop fades out
// over half a second.
namespace music_format {
inline constexpr int kRate = 44100;  // frames per second
inline constexpr int kChannels = 2;
inline constexpr int kFadeFrames = kRate / 2;
}  // namespace music_format

// Reads the whole module file into memory: true when it could be opened, has the size of a
// valid module (2,739 to 59,188 bytes) and its order list is safe to play; false otherwise,
// and then nothing is loaded.
bool LoadMusic(const char* file_name);
// Starts playing the loaded module, over and over, on a thread of its own and returns at
// once; the sound device is opened by that thread. Nothing when no module was loaded or the
// music already plays.
void StartMusic();
// Fades the music out over half a second and returns at once; the thread then drains the
// device, closes it and ends.
void StopMusic();
// For the end of the process: lets a fade under way finish (about half a second), tells the
// thread to stop, and waits a bounded time for it to end. A thread stuck in the sound device
// is left behind holding only its own memory, so the process can end all the same. Also
// registered with atexit by StartMusic; calling it more than once is harmless.
void EndMusicNow();

}  // namespace platform
