// Helpers of tests with threads: running a piece of a test on another thread
// (answers that depend on the calling thread: main-thread tests, lock
// ownership, thread-specific data), measuring waits and waiting for a state.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Runs f on a new thread, waits for it and returns what f returned.
template <class F>
auto onOtherThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

using Clock = std::chrono::steady_clock;

// Milliseconds elapsed since t0.
inline long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Polls pred every 10 ms until it holds, for at most 20 seconds; whether it
// came to hold. For state another thread reaches in its own time.
template <class P>
bool waitUntil(P pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testsupport
