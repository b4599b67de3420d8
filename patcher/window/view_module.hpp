// The one export of the GTK view module (view_gtk.cpp), as view_loader_posix.cpp finds it.
#pragma once

#include <cstddef>

#include "patcher/window/view.hpp"

namespace patcher {

/// The factory's symbol name in the module.
inline constexpr const char* GTK_VIEW_FACTORY = "patcher_make_gtk_view";

/// What `make_view` does, behind a C boundary: returns a new view (the caller owns it), or
/// null with the reason written into `error` (NUL-terminated, cut to `error_size` bytes).
/// Never throws.
using MakeGtkViewFn = View* (*)(char* error, std::size_t error_size);

}  // namespace patcher
