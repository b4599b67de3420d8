// Starting a process on POSIX: posix_spawn, which reports a failed exec to the caller.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "patcher/engine/launch.hpp"
#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"

extern char** environ;

namespace patcher {

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

[[noreturn]] void throw_start_error(const std::filesystem::path& exe, int err) {
  throw patchlib::Error("cannot start '" + patchlib::path_to_utf8(exe) + "': " + std::strerror(err));
}

}  // namespace

void launch_process(const std::filesystem::path& exe, const std::filesystem::path& working_dir) {
  SpawnActions sa;
  // A terminal is passed on, so a player who starts the updater from one sees the game's
  // messages there. Any other stream (a pipe, a file) is the updater's caller's: the game
  // holding it would keep `out=$(patcher --console)` waiting until the game ends and mix the
  // game's output into it.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isatty(fd)) continue;
    if (int err =
            posix_spawn_file_actions_addopen(&sa.actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0))
      throw_start_error(exe, err);
  }
  // Nor does it inherit anything else: no sockets, no lock file.
  if (int err = posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3)) throw_start_error(exe, err);
  if (int err = posix_spawn_file_actions_addchdir_np(&sa.actions, working_dir.c_str())) throw_start_error(exe, err);
  std::string path = exe.native();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  if (int err = posix_spawn(&pid, path.c_str(), &sa.actions, nullptr, argv, environ)) throw_start_error(exe, err);
  // Not waited for: the updater ends on its own and the game is left to run.
}

}  // namespace patcher
