// The progress line of console mode.
#include "patcher/console/progress_printer.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

namespace patcher {

namespace {

constexpr std::size_t PATH_WIDTH = 40;  // code points of the path shown
constexpr double THROTTLE_SECONDS = 0.2;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string progress_line(std::string_view rel, std::uint64_t gdone, std::uint64_t gtotal, std::string_view label) {
  // An empty total counts as finished, which also avoids dividing by zero.
  const double pct = gtotal == 0 ? 100.0 : static_cast<double>(gdone) / static_cast<double>(gtotal) * 100.0;
  // printf rounds the exact binary value, an exact half to the even digit (6.25 -> 6.2).
  char number[32];
  std::snprintf(number, sizeof number, "%5.1f", pct);

  std::size_t end = 0;
  std::size_t points = 0;
  while (end < rel.size() && points < PATH_WIDTH) {
    // Takes a lead byte and then its continuation bytes, so the cut never splits a character.
    ++end;
    while (end < rel.size() && is_continuation(rel[end])) ++end;
    ++points;
  }
  std::string line = "\r";
  line += label;
  line += ' ';
  line += number;
  line += "%  ";
  line.append(rel.substr(0, end));
  // The carriage return does not erase the old line, so a path of 10 code points gets 30 spaces to
  // cover a longer one.
  line.append(PATH_WIDTH - points, ' ');
  return line;
}

ProgressFn make_progress_printer(std::ostream& out, ClockFn now, std::string_view label) {
  struct State {
    bool printed = false;
    double last = 0;
  };
  // Shared so that copies of the returned function keep one throttle. The stream and the label's
  // text are only referred to and must outlive it.
  auto state = std::make_shared<State>();
  return [&out, now = std::move(now), label, state](std::string_view rel, std::uint64_t done, std::uint64_t size,
                                                    std::uint64_t gdone, std::uint64_t gtotal) {
    const double t = now();
    // The first call and a finished file get through at once: after a line at 1.0 s, a call at 1.1
    // s is dropped unless done equals size.
    if (state->printed && t - state->last <= THROTTLE_SECONDS && done != size) return;
    state->printed = true;
    state->last = t;
    out << progress_line(rel, gdone, gtotal, label);
    out.flush();
  };
}

}  // namespace patcher
