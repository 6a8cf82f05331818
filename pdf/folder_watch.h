// Watching folder trees for PDFs that come, change and go: a walk that lists a tree's PDFs with their size
// and modification time, and a bounded set of inotify watches whose events say which paths to look at
// again. Neither reads a file's content. Paths here are the operating system's bytes (osPath), not text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/cancellation.h"
#include "pdf/posix_file.h"

namespace quorvel::pdf {

// What a stat said about a file; two stamps that compare equal mean the file was not written in between
// (as far as size and nanosecond mtime can tell).
struct FileStamp {
  std::uint64_t sizeBytes = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file (not following a final link); false for anything else or an error.
bool stampOf(const std::string& path, FileStamp* stamp);

// Walks the tree under `root` depth first, one directory stream open at a time. `onDirectory` sees every
// directory (the root first) before its entries; returning false skips its entries. `onPdf` sees every
// regular file with a PDF extension. Links are neither followed nor taken (a link could lead out of the tree
// or round in a loop). Folders that cannot be read are skipped. Throws Cancelled when `cancel` is set.
void walkPdfTree(const std::string& root,
                 const std::function<bool(const std::string& directory)>& onDirectory,
                 const std::function<void(const std::string& path, const FileStamp& stamp)>& onPdf,
                 const CancelFlag* cancel = nullptr);

// "a/b" is `folder` itself or lies below it ("a/bc" does not).
bool isSameOrBelow(const std::string& path, const std::string& folder);

struct WatchEvent {
  enum class Kind {
    Changed,            // a file was created, written, closed, moved in, or its attributes changed
    Gone,               // a file or folder was deleted or moved away
    DirectoryAppeared,  // a folder was created or moved in: its tree needs a walk
    Overflow,           // the kernel dropped events: everything needs a walk
  };
  Kind kind = Kind::Changed;
  std::string path;
};

// A bounded set of inotify watches, one per directory. Adding past the bound (or past the kernel's own
// limit) fails, and the caller looks at the rest of the tree some other way.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(std::size_t maxWatches);
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }  // readable when events wait
  std::size_t count() const { return paths_.size(); }
  std::size_t limit() const { return maxWatches_; }

  // Watches one directory (not its children). True when it is watched now, also when it was before.
  bool add(const std::string& directory);
  // Stops watching `folder` and every directory below it.
  void removeTree(const std::string& folder);
  // The events waiting now, without blocking; empty when none.
  std::vector<WatchEvent> read();

 private:
  void forget(int wd);

  UniqueFd fd_;
  std::size_t maxWatches_;
  std::unordered_map<int, std::string> paths_;    // watch descriptor -> directory
  std::unordered_map<std::string, int> watches_;  // directory -> watch descriptor
};

}  // namespace quorvel::pdf
