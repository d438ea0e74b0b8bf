// The music kit: plays an HSC module in the background while the program runs.
// Owns the module's bytes (loaded once) and the playback. Never writes to the terminal and
// never blocks the caller; without a module or a sound device it is silent.
#pragma once

namespace platform {

// Reads the whole module file into memory: true when it could be opened and has the size of
// a valid module, false otherwise.
bool LoadMusic(const char* file_name);
// Starts playing the loaded module in the background and returns at once; nothing when no
// module was loaded.
void StartMusic();
// Fades the music out and returns at once.
void StopMusic();

}  // namespace platform
