// EarlyFlush on Windows: nothing. FlushFileBuffers waits for the device, so flushing early would
// hold up the writes; flush_files flushes each file once, after it is placed.
#include "patcher/engine/early_flush.hpp"

namespace patcher {

struct EarlyFlush::State {};

EarlyFlush::EarlyFlush(std::FILE*) {}

EarlyFlush::~EarlyFlush() = default;

void EarlyFlush::wrote(std::uint64_t) noexcept {}

std::error_code EarlyFlush::finish() { return {}; }

}  // namespace patcher
