// The lazy walk over a client folder that yields every file not ignored.
#pragma once

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace patchlib {

/// One file of a client folder: its relative path ("/"-separated UTF-8) and its absolute path.
struct ClientFile {
  std::string rel;
  std::filesystem::path full;
};

/// The files of a client folder, produced one at a time as the walk goes (top down, one folder
/// listed at a time). Ignored folders are not entered; a folder that cannot be listed is passed
/// over with everything beneath it; a symbolic link to a folder is tested as a folder but never
/// entered nor produced (`folder_links` names them); every entry that is not a folder counts as
/// a file. A root that does not exist or is not a folder produces nothing. Iterating throws Error
/// for an invalid pattern.
class FileWalk {
 public:
  FileWalk(const std::filesystem::path& root, std::vector<std::string> ignore_patterns);

  /// The next file, or nothing when the walk is over.
  std::optional<ClientFile> next();

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ClientFile;
    using difference_type = std::ptrdiff_t;
    using pointer = const ClientFile*;
    using reference = const ClientFile&;

    iterator() = default;
    explicit iterator(FileWalk* walk) : walk_(walk) { ++*this; }
    const ClientFile& operator*() const { return *current_; }
    const ClientFile* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = walk_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    FileWalk* walk_ = nullptr;
    std::optional<ClientFile> current_;
  };

  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

  /// The relative paths of the symbolic links to folders passed over so far (not ignored ones).
  const std::vector<std::string>& folder_links() const { return folder_links_; }

 private:
  struct Folder {
    std::filesystem::path full;
    std::string rel;  // "" for the root
  };
  void list_folder(const Folder& folder);

  std::vector<std::string> patterns_;
  std::vector<Folder> pending_;    // folders still to list, the next on top
  std::vector<ClientFile> ready_;  // files of the last listed folder, the next at the back
  std::vector<std::string> folder_links_;
};

/// Walks the client folder at `root`; see FileWalk.
FileWalk iter_files(const std::filesystem::path& root, std::vector<std::string> ignore_patterns = {});

}  // namespace patchlib
