// fill_part: one response at a time into the ".part", written and hashed on the way (on a
// second thread while the next chunk arrives), continued after a cut from what reached the file.
#include "patcher/engine/fill_part.hpp"

#include <chrono>
#include <cstdio>
#include <deque>
#include <system_error>
#include <utility>

#include "patcher/engine/chunk_writer.hpp"
#include "patcher/engine/range_answer.hpp"
#include "patchlib/error.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{60};

/// An answer to a range request that cannot be joined to the bytes on disk. Thrown from the
/// response's start, before the ".part" is touched.
struct RangeSurprise {
  std::string why;
};

/// A body running more than a chunk past the listed size can never verify: it stops the
/// transfer, so a broken or hostile host cannot fill the disk through one ".part".
struct BodyTooLong {};

std::string describe(const ResponseHead& head) {
  return "HTTP " + std::to_string(head.status) +
         (head.content_range.empty() ? " without Content-Range" : " with Content-Range '" + head.content_range + "'");
}

/// What one response did to the ".part", known also when it failed.
struct Reached {
  bool touched = false;  // the ".part" was opened for this response
  bool joined = false;   // its body was appended to the bytes already there
};

/// Sends one request, continuing `have` with a range when given, and writes the body that
/// answers it.
FilledPart take_response(const PartFetch& what, std::optional<PartOnDisk> have, Reached& reached,
                         const PartProgressFn& on_progress, const Transport& transport) {
  const std::optional<std::uint64_t> from = have ? std::optional(have->length) : std::nullopt;
  patchlib::File out;
  // Declared after `out`, so the writer has written what it holds before the file closes.
  std::optional<ChunkWriter> writer;
  std::uint64_t received = 0;
  bool joined = false;
  // Ends of the chunks handed to the writer and not yet reported, oldest first: progress
  // follows the bytes written, in order, on the caller's thread.
  std::deque<std::uint64_t> unreported;
  const auto report_written = [&] {
    for (std::size_t n = writer->take_written(); n > 0; --n) {
      const std::uint64_t done = unreported.front();
      unreported.pop_front();
      if (on_progress) on_progress(done, what.expected_size);
    }
  };
  const auto on_start = [&](const ResponseHead& head) {
    const RangeAnswer answer = from ? judge_range_answer(head, *from, what.expected_size) : RangeAnswer::whole_body;
    if (answer == RangeAnswer::surprise) throw RangeSurprise{describe(head)};
    if (answer == RangeAnswer::append) {
      out = std::move(have->file);
      received = *from;
      joined = true;
      reached.joined = true;
      writer.emplace(out.get(), what.part, std::move(have->digest));
    } else {
      // Created fresh: a link planted at the name is replaced, never written through.
      have.reset();
      out = patchlib::create_fresh_file(what.part);
      writer.emplace(out.get(), what.part);
    }
    reached.touched = true;
  };
  const auto on_chunk = [&](std::span<const std::byte> chunk) {
    received += chunk.size();
    if (received > what.expected_size && received - what.expected_size > patchlib::IO_BLOCK) throw BodyTooLong{};
    writer->push(chunk);
    unreported.push_back(received);
    report_written();
  };
  const HttpRequest request{
      .url = what.url, .no_cache = what.no_cache, .timeout = DOWNLOAD_TIMEOUT, .range_from = from};
  try {
    transport.fetch(request, on_start, on_chunk);
  } catch (const BodyTooLong&) {
    return FilledPart{std::nullopt, received, joined};
  }
  if (!out) on_start(ResponseHead{});  // a fetch that reported no start delivered no body either
  writer->finish();
  report_written();
  FilledPart filled{writer->digest(), received, joined};
  writer.reset();
  if (std::fclose(out.release()) != 0) patchlib::throw_file_error("cannot write", what.part, patchlib::last_errno());
  return filled;
}

/// The ".part" as a cut body left it, taken as the body when no attempt is left.
FilledPart as_reached(const PartFetch& what, const Reached& reached) {
  std::optional<PartOnDisk> held = read_part(what.part, what.expected_size);
  if (!held) return FilledPart{std::nullopt, 0, reached.joined};
  return FilledPart{patchlib::sha256_finish(held->digest), held->length, reached.joined};
}

}  // namespace

FilledPart fill_part(const PartFetch& what, std::optional<PartOnDisk> have, const PartProgressFn& on_progress,
                     const Transport& transport) {
  bool restarted = false;  // an answer to a range has already sent this fill back to byte 0
  for (int attempt = 1;;) {
    const bool ranged = have.has_value();
    Reached reached;
    try {
      return take_response(what, std::exchange(have, std::nullopt), reached, on_progress, transport);
    } catch (const RangeSurprise& surprise) {
      if (restarted) throw HttpError("cannot fetch '" + what.url + "': " + surprise.why + " to a range request");
      restarted = true;
      continue;
    } catch (const HttpError& error) {
      // 416: the host has no such range (the object is shorter now); the bytes on disk are
      // of no use, but the request may well succeed from the start.
      if (ranged && error.status == 416 && !restarted) {
        restarted = true;
        continue;
      }
      // A status that fails the first request is the host's answer: raised at once, the ".part"
      // as it was. A transport failure (a refused connection, a stream the host dropped) or a
      // cut body is tried again, continuing what reached the file.
      if (attempt == 1 && !reached.touched && error.status != 0) throw;
      if (attempt == RETRY_TRIES) {
        // A body the host ended cleanly is judged by its digest, as a short body is.
        if (dynamic_cast<const BodyCutShort*>(&error) != nullptr && reached.touched) return as_reached(what, reached);
        throw;
      }
    } catch (const TransferStopped&) {
      throw;  // another download failed: what arrived stays for the next run
    } catch (...) {
      // A file that cannot be written (a full disk) is no use to continue, and holds the room.
      if (reached.touched) {
        std::error_code ignored;  // the write's own error is the one to report
        fs::remove(patchlib::long_path(what.part), ignored);
      }
      throw;
    }
    transport.sleep(retry_wait(attempt));
    ++attempt;
    have = read_part(what.part, what.expected_size);
    if (have && have->length == what.expected_size) {
      // Cut only after the last byte: nothing is left to ask for.
      return FilledPart{patchlib::sha256_finish(have->digest), have->length, true};
    }
    if (have && have->length == 0) have.reset();  // nothing to continue: no range
  }
}

}  // namespace patcher
