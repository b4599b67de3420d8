// run_gui: makes the platform's view, runs window mode in it, and ends the process once a
// worker may still be running.
#include "patcher/window/run_gui.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "patcher/window/run_window.hpp"
#include "patcher/window/view.hpp"

namespace patcher {

void run_gui(bool no_launch, bool verify) {
  std::unique_ptr<View> view = make_view();
  bool worker_started = false;
  WindowDeps deps = engine_window_deps(verify);
  deps.start_worker = [start = deps.start_worker, &worker_started](std::shared_ptr<MessageQueue> queue,
                                                                   std::shared_ptr<PauseSwitch> pause,
                                                                   const UpdateSettings& settings) {
    worker_started = true;
    start(std::move(queue), std::move(pause), settings);
  };
  run_window(*view, no_launch, deps);
  view.reset();
  if (worker_started) {
    // The window is closed, so the program ends now with status 0. The detached worker may
    // still be inside a download (or its thread may still be unwinding): a normal exit would
    // run static destructors (the HTTP library's globals, the standard streams) under its
    // feet, so the process ends without them, after flushing what was written.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace patcher
