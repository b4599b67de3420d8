// Window mode placeholder: no window toolkit is linked yet, so console mode runs instead.
#include <stdexcept>

#include "patcher/window/run_gui.hpp"

namespace patcher {

void run_gui(bool) { throw std::runtime_error("no window toolkit in this build"); }

}  // namespace patcher
