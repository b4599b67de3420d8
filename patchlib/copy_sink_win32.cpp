// CopySink on Windows: a fresh file written through unbuffered stdio, so each chunk goes to the
// system in one call. NTFS has no reflinks, so the copy goes through the hashing buffer.
#include <cstdio>

#include "patchlib/copy_sink.hpp"
#include "patchlib/file_io.hpp"

namespace patchlib {

struct CopySink::State {
  std::filesystem::path path;
  File file;
};

CopySink::CopySink(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->file = create_fresh_file(path);
  std::setvbuf(state_->file.get(), nullptr, _IONBF, 0);
}

CopySink::~CopySink() = default;

bool CopySink::clone_from(const std::filesystem::path&) { return false; }

void CopySink::write(std::span<const std::byte> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), state_->file.get()) != bytes.size())
    throw_file_error("cannot write", state_->path, last_errno());
}

void CopySink::close() {
  if (std::fclose(state_->file.release()) != 0) throw_file_error("cannot write", state_->path, last_errno());
}

}  // namespace patchlib
