// Terminal progress for hashing.
#include "publisher/progress_meter.hpp"

namespace publisher {

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

}  // namespace

std::string format_mb(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

ProgressMeter::ProgressMeter(std::uint64_t total, std::FILE* out)
    : total_(total), out_(out), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void ProgressMeter::add(std::uint64_t bytes) {
  done_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ < REDRAW_EVERY) return;
  last_draw_ = now;
  draw();
}

void ProgressMeter::finish() {
  draw();
  std::fputc('\n', out_);
  std::fflush(out_);
}

void ProgressMeter::draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The total was counted before hashing; files may have grown since, so cap the percentage.
  const double percent =
      total_ == 0 ? 100.0 : std::min(100.0, 100.0 * static_cast<double>(done_) / static_cast<double>(total_));
  const double speed = seconds > 0 ? static_cast<double>(done_) / 1e6 / seconds : 0.0;
  std::fprintf(out_, "\rhashing %s of %s (%3.0f%%), %.1f MB/s   ", format_mb(done_).c_str(), format_mb(total_).c_str(),
               percent, speed);
  std::fflush(out_);
}

}  // namespace publisher
