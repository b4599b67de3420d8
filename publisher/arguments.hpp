// The program's arguments as UTF-8, whatever the platform's native form.
#pragma once

#include <string>
#include <vector>

namespace publisher {

/// The arguments after the program name, in UTF-8 (on Windows read from the wide command line,
/// since argv there is in the ANSI code page).
std::vector<std::string> utf8_arguments(int argc, char** argv);

#ifdef _WIN32
/// The arguments after the program name of a wide command line as GetCommandLineW gives it,
/// split by the system's quoting rules, in UTF-8.
std::vector<std::string> utf8_arguments_of(const std::wstring& command_line);
#endif

/// Whether standard error is a terminal.
bool stderr_is_terminal();

}  // namespace publisher
