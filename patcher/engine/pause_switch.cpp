// The pause switch: a flag, a wait for it to drop, and the one stop signal it cuts when it rises.
#include "patcher/engine/pause_switch.hpp"

#include "patcher/engine/transfer.hpp"

namespace patcher {

void PauseSwitch::pause() {
  const std::lock_guard lock(mutex_);
  paused_ = true;
  // Under the lock, so the watched signal cannot go away meanwhile.
  if (watched_ != nullptr) watched_->stop();
}

void PauseSwitch::resume() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = false;
  }
  resumed_.notify_all();
}

bool PauseSwitch::paused() const {
  const std::lock_guard lock(mutex_);
  return paused_;
}

void PauseSwitch::wait_while_paused() {
  std::unique_lock lock(mutex_);
  resumed_.wait(lock, [this] { return !paused_; });
}

PauseSwitch::Watch::Watch(PauseSwitch& to, StopSignal& signal) : switch_(to) {
  const std::lock_guard lock(switch_.mutex_);
  switch_.watched_ = &signal;
  if (switch_.paused_) signal.stop();
}

PauseSwitch::Watch::~Watch() {
  const std::lock_guard lock(switch_.mutex_);
  switch_.watched_ = nullptr;
}

}  // namespace patcher
