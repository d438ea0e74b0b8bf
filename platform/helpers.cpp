#include "platform/helpers.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/signals_blocked.h"

namespace platform {
namespace {

// The helper threads: each waits for the next pass and makes its part of it (helper h makes
// part h), while the passes come one after another from one thread.
class Helpers {
 public:
  ~Helpers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Whether the helpers run (started the first time: as many as can be had).
  std::int32_t Ready() {
    if (!tried_) {
      tried_ = true;
      try {
        // The threads leave the terminal's signals to the thread that waits for input.
        const platform::SignalsBlocked blocked;
        for (std::int32_t h = 1; h < PartsAtOnce(); ++h) threads_.emplace_back([this, h] { Run(h); });
      } catch (const std::exception&) {
        // Fewer helpers: their parts are made here.
      }
    }
    return static_cast<std::int32_t>(threads_.size());
  }

  void Start(std::int32_t parts, void (*each)(const void*, std::int32_t), const void* context) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      parts_ = parts;
      each_ = each;
      context_ = context;
      left_ = static_cast<std::int32_t>(threads_.size());
      ++pass_;
    }
    wake_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  void Run(std::int32_t helper) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || pass_ != seen; });
      if (quit_) return;
      seen = pass_;
      const std::int32_t parts = parts_;
      auto* each = each_;
      const void* context = context_;
      lock.unlock();
      if (helper < parts) each(context, helper);
      lock.lock();
      if (--left_ == 0) ended_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  bool tried_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, ended_;
  bool quit_ = false;
  std::uint64_t pass_ = 0;
  std::int32_t parts_ = 0;
  std::int32_t left_ = 0;
  void (*each_)(const void*, std::int32_t) = nullptr;
  const void* context_ = nullptr;
};

Helpers& TheHelpers() {
  static Helpers helpers;
  return helpers;
}

}  // namespace

std::int32_t PartsAtOnce() {
  static const std::int32_t parts = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 4;
    return std::clamp<std::int32_t>(CPU_COUNT(&allowed), 1, kMostHelpers + 1);
  }();
  return parts;
}

void EachPart(std::int32_t parts, void (*each)(const void* context, std::int32_t part), const void* context) {
  if (parts <= 1) {
    each(context, 0);
    return;
  }
  Helpers& helpers = TheHelpers();
  // A pass started by part 0 of another finds the helpers busy with that one.
  static bool in_pass = false;
  const std::int32_t ready = in_pass ? 0 : helpers.Ready();
  if (ready == 0) {
    for (std::int32_t part = 0; part < parts; ++part) each(context, part);
    return;
  }
  helpers.Start(parts, each, context);
  {
    struct Waiter {
      Helpers& helpers;
      ~Waiter() {
        helpers.Wait();
        in_pass = false;
      }
    } waiter{helpers};
    in_pass = true;
    each(context, 0);
  }
  // The parts beyond the helpers that run.
  for (std::int32_t part = ready + 1; part < parts; ++part) each(context, part);
}

}  // namespace platform
