// POSIX: argv is already the bytes of the file names, UTF-8 by convention.
#include <unistd.h>

#include "publisher/arguments.hpp"

namespace publisher {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace publisher
