// The real pause of the retry schedule.
#include "patcher/engine/retry.hpp"

#include <thread>

namespace patcher {

void sleep_for_real(std::chrono::duration<double> seconds) { std::this_thread::sleep_for(seconds); }

}  // namespace patcher
