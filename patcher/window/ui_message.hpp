// The messages that the background worker sends to the window, one kind and its payload each.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "patchlib/json.hpp"

namespace patcher {

/// One UI message. `kind` is "status" (text), "progress" (gdone, gtotal, rel), "done" (remote)
/// or "error" (text); the window ignores any other kind. Members that the kind does not use stay
/// empty.
struct UiMessage {
  std::string kind;
  std::string text;
  std::uint64_t gdone = 0;
  std::uint64_t gtotal = 0;
  std::string rel;
  patchlib::Json remote;
};

/// A message of `kind` carrying `text` ("status", "error", or a kind the window ignores).
inline UiMessage text_message(std::string kind, std::string text) {
  UiMessage m;
  m.kind = std::move(kind);
  m.text = std::move(text);
  return m;
}
inline UiMessage status_message(std::string text) { return text_message("status", std::move(text)); }
inline UiMessage error_message(std::string text) { return text_message("error", std::move(text)); }
inline UiMessage progress_message(std::uint64_t gdone, std::uint64_t gtotal, std::string rel) {
  UiMessage m;
  m.kind = "progress";
  m.gdone = gdone;
  m.gtotal = gtotal;
  m.rel = std::move(rel);
  return m;
}
inline UiMessage done_message(patchlib::Json remote) {
  UiMessage m;
  m.kind = "done";
  m.remote = std::move(remote);
  return m;
}

}  // namespace patcher
