// A stand-in for the waits between attempts: records each one instead of sleeping.
#pragma once

#include <chrono>
#include <vector>

#include "patcher/engine/retry.hpp"

namespace test_support {

struct SleepRecorder {
  /// Every wait asked for so far, in seconds, in order.
  std::vector<double> waits;

  /// The sleep to hand to engine code: it records the wait and returns at once. It refers to
  /// this object.
  patcher::SleepFn sleep() {
    return [this](std::chrono::duration<double> s) { waits.push_back(s.count()); };
  }
};

}  // namespace test_support
