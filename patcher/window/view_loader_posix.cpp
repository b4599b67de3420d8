// make_view on Linux: loads the GTK view module that is linked into the executable, so that
// GTK and its libraries are mapped only when window mode makes its window. Linked directly,
// they were loaded and relocated at every start, console mode's too.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "patcher/window/view.hpp"
#include "patcher/window/view_module.hpp"

// The module's bytes, as the build made them (PATCHER_GTK_VIEW_MODULE is its path). Read only
// here; in console mode these pages are never touched.
asm(".pushsection .rodata,\"a\"\n"
    ".balign 64\n"
    ".globl patcher_gtk_view_module_begin\n"
    ".hidden patcher_gtk_view_module_begin\n"
    "patcher_gtk_view_module_begin:\n"
    ".incbin \"" PATCHER_GTK_VIEW_MODULE
    "\"\n"
    ".globl patcher_gtk_view_module_end\n"
    ".hidden patcher_gtk_view_module_end\n"
    "patcher_gtk_view_module_end:\n"
    ".popsection\n");
extern "C" const std::byte patcher_gtk_view_module_begin[];
extern "C" const std::byte patcher_gtk_view_module_end[];

namespace patcher {
namespace {

[[noreturn]] void fail(const std::string& what, const char* why) {
  throw NoWindowError("cannot load the window module: " + what + ": " + why);
}

const char* dl_error() {
  const char* why = ::dlerror();
  return why != nullptr ? why : "unknown error";
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

void write_all(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write", n < 0 ? std::strerror(errno) : "nothing written");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::unique_ptr<View> make_view() {
  // An anonymous in-memory file rather than a file beside the executable: the updater stays
  // one file (a player downloads it bare, and first installation copies only it), and there
  // is no path on disk from which another library could be loaded in its place.
  const int fd = ::memfd_create("patcher_view_gtk", MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create", std::strerror(errno));
  const FdCloser closer{fd};
  write_all(fd, patcher_gtk_view_module_begin,
            static_cast<std::size_t>(patcher_gtk_view_module_end - patcher_gtk_view_module_begin));

  // RTLD_NOW: a missing library or symbol fails here, where the fallback to console mode
  // catches it, not at a later call. The mapping outlives the descriptor.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) fail("dlopen", dl_error());
  // Never closed: the view's code lives in it, and GTK cannot be unloaded once initialised.
  auto make = reinterpret_cast<MakeGtkViewFn>(::dlsym(module, GTK_VIEW_FACTORY));
  if (make == nullptr) fail("dlsym", dl_error());

  char error[512] = "";
  View* view = make(error, sizeof error);
  if (view == nullptr) throw NoWindowError(error);
  return std::unique_ptr<View>(view);
}

}  // namespace patcher
