// Recording a signed release that changed nothing on disk, so that the sequence a replay is
// measured against is the newest one accepted, not the last one that had files to fetch.
#pragma once

#include "patcher/engine/plan.hpp"

namespace patcher {

/// When `plan` has nothing to apply (needs_apply is false) and its `record_needed` is set (a
/// signed release, accepted, that the local state does not hold byte for byte, or files an
/// unfinished update placed): writes
/// `plan.remote` as the local state, holding the install folder's lock, as apply_update would
/// have. Every file it lists is then in place with its recorded digest, so only the members the
/// signature covers besides `files` (sequence, expires, signatures) change in substance.
/// Otherwise does nothing and writes nothing. Throws patchlib::Error "更新程式已在執行中。" when
/// another updater holds the lock, or when the local state cannot be written
/// (make_local_state_writable, write_local_state).
void record_release(const UpdatePlan& plan);

}  // namespace patcher
