// The standard streams on POSIX are the ones the process was started with.
#include "patcher/console/console_streams.hpp"

namespace patcher {

void attach_console_streams() {}

}  // namespace patcher
