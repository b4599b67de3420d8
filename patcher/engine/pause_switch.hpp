// Pausing a run's transfers from another thread (the window's button): the downloads in flight are
// stopped at once, their ".part" files kept, and started again, continued from them, on resume.
#pragma once

#include <condition_variable>
#include <mutex>

namespace patcher {

class StopSignal;

/// Shared by the front end, which pauses and resumes, and transfer_files, which watches it.
class PauseSwitch {
 public:
  /// Stops the watched signal (the transfers in flight) and holds new transfers until `resume`.
  void pause();
  void resume();
  bool paused() const;
  /// Waits while paused.
  void wait_while_paused();

  /// While it lives, `pause` stops `signal` (at once when paused already).
  class Watch {
   public:
    Watch(PauseSwitch& to, StopSignal& signal);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    PauseSwitch& switch_;
  };

 private:
  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable resumed_;
  bool paused_ = false;
  StopSignal* watched_ = nullptr;
};

}  // namespace patcher
