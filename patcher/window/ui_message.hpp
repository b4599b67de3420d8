// The messages that the background worker sends to the window: one payload type per kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// "status": a line of text for the status label.
struct StatusMessage {
  std::string text;
};

/// "progress": bytes of the whole plan accounted so far, the plan's total, the current file.
struct ProgressMessage {
  std::uint64_t gdone = 0;
  std::uint64_t gtotal = 0;
  std::string rel;
  bool verifying = false;  ///< the hashing before a repair, not a download
};

/// "plan": the bytes the update will download, before it starts.
struct PlanMessage {
  std::uint64_t download_bytes = 0;
};

/// "done": the remote manifest, kept to start the game.
struct DoneMessage {
  patchlib::ManifestDoc remote;
};

/// "error": the message of the failure that ended the worker.
struct ErrorMessage {
  std::string text;
};

/// One UI message; which alternative it holds is its kind.
using UiMessage = std::variant<StatusMessage, ProgressMessage, PlanMessage, DoneMessage, ErrorMessage>;

inline UiMessage status_message(std::string text) { return StatusMessage{std::move(text)}; }
inline UiMessage error_message(std::string text) { return ErrorMessage{std::move(text)}; }
inline UiMessage progress_message(std::uint64_t gdone, std::uint64_t gtotal, std::string rel, bool verifying = false) {
  return ProgressMessage{gdone, gtotal, std::move(rel), verifying};
}
inline UiMessage plan_message(std::uint64_t download_bytes) { return PlanMessage{download_bytes}; }
inline UiMessage done_message(patchlib::ManifestDoc remote) { return DoneMessage{std::move(remote)}; }

}  // namespace patcher
