// What the fuzz targets share: FUZZ_CHECK stops the run on a broken invariant, so libFuzzer
// saves the input as a crash and the corpus runner fails its test. The message names the
// target's own check; the input that broke it is the file being run.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                     \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n  ", __FILE__, __LINE__,    \
                   #condition);                                                        \
      std::fprintf(stderr, __VA_ARGS__);                                               \
      std::fprintf(stderr, "\n");                                                      \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)
