// Waiting in tests: polls a condition until it holds or the time limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace vlm::test {

// True as soon as f() is true; polls every 2 ms and tries once more at the limit.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

}  // namespace vlm::test
