// The recursive folder walk behind folder import and drops. Entry paths are the input string joined with the
// names below it (not canonicalised); the inspection canonicalises each candidate later.
#include "pdf/folder_scan.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pdf/posix_file.h"
#include "pdf/unicode_text.h"

namespace quorvel::pdf {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

// Open directory streams one walk may hold at once; deeper trees read ahead and close their upper levels.
constexpr std::size_t kMaxOpenDirectories = 32;

std::string joinPath(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Walks one folder tree depth first without recursion. Each level is an open directory stream while it
// fits under kMaxOpenDirectories; past that, the shallowest open level reads the rest of its entries into
// memory and closes, so a tree of any depth is walked with a bounded number of open descriptors and in
// exactly the order a recursive walk would take.
class FolderWalk {
 public:
  explicit FolderWalk(PdfCandidates& out) : out_(out) {}

  // `root` is known to be a directory (after following its link).
  void walk(const std::string& root) {
    std::vector<Level> levels;
    enter(levels, root);
    while (!levels.empty()) {
      std::optional<Entry> entry = next(levels.back());
      if (!entry) {
        levels.pop_back();
        continue;
      }
      if (!resolveType(*entry)) continue;
      if (entry->type == DT_DIR) {
        enter(levels, entry->path);
      } else if (entry->type == DT_REG && hasPdfExtension(entry->name)) {
        out_.paths.push_back(pathText(entry->path));
      } else if (entry->type == DT_LNK && hasPdfExtension(entry->name)) {
        linkedFile(*entry);
      } else if (entry->type == DT_LNK) {
        linkedFolder(*entry);
      }
      // Devices and files with other extensions are skipped silently.
    }
  }

 private:
  struct Entry {
    std::string name;
    std::string path;
    unsigned char type = DT_UNKNOWN;
  };

  // One folder being listed: from its open stream, or from the entries read ahead when it had to close.
  struct Level {
    std::string path;
    DirHandle dir;
    std::deque<Entry> readAhead;
    int readError = 0;  // met while reading ahead; reported after the entries read before it
  };

  void enter(std::vector<Level>& levels, const std::string& folder) {
    if (openCount(levels) >= kMaxOpenDirectories) readAhead(levels);
    errno = 0;
    DirHandle dir(hasEmbeddedNul(folder) ? nullptr : ::opendir(folder.c_str()));
    if (!dir) {
      scanFailure(folder, errno == 0 ? EINVAL : errno);
      return;
    }
    levels.push_back(Level{folder, std::move(dir), {}, 0});
  }

  static std::size_t openCount(const std::vector<Level>& levels) {
    return static_cast<std::size_t>(
        std::count_if(levels.begin(), levels.end(), [](const Level& level) { return level.dir != nullptr; }));
  }

  // Closes the shallowest open level after reading the rest of its entries.
  void readAhead(std::vector<Level>& levels) {
    for (Level& level : levels) {
      if (!level.dir) continue;
      for (;;) {
        errno = 0;
        const dirent* raw = ::readdir(level.dir.get());
        if (raw == nullptr) {
          level.readError = errno;
          break;
        }
        if (auto entry = describe(level.path, raw)) level.readAhead.push_back(std::move(*entry));
      }
      level.dir.reset();
      return;
    }
  }

  // The next entry of `level` worth looking at, or nothing when the level is done.
  std::optional<Entry> next(Level& level) {
    for (;;) {
      if (!level.readAhead.empty()) {
        Entry entry = std::move(level.readAhead.front());
        level.readAhead.pop_front();
        return entry;
      }
      if (!level.dir) {
        if (level.readError != 0) scanFailure(level.path, std::exchange(level.readError, 0));
        return std::nullopt;
      }
      errno = 0;
      const dirent* raw = ::readdir(level.dir.get());
      if (raw == nullptr) {
        if (errno != 0) scanFailure(level.path, errno);
        return std::nullopt;
      }
      if (auto entry = describe(level.path, raw)) return entry;
    }
  }

  // Names one directory entry; "." and ".." give nothing.
  static std::optional<Entry> describe(const std::string& folder, const dirent* raw) {
    const std::string name = raw->d_name;
    if (name == "." || name == "..") return std::nullopt;
    return Entry{name, joinPath(folder, raw->d_name), raw->d_type};
  }

  // Some file systems do not fill d_type: ask without following links, when the entry is reached, so a
  // failure is reported where a recursive walk would report it. False when the type cannot be read.
  bool resolveType(Entry& entry) {
    if (entry.type != DT_UNKNOWN) return true;
    const PathStatus status = statNotFollowingLinks(entry.path);
    if (status.errorNumber != 0) {
      scanFailure(entry.path, status.errorNumber);
      return false;
    }
    entry.type = S_ISDIR(status.info.st_mode) ? DT_DIR : S_ISREG(status.info.st_mode) ? DT_REG : DT_LNK;
    return true;
  }

  // A link named like a PDF is followed to its file, once: a file cannot lead the walk anywhere else, and the
  // inspection canonicalises it, so the Library records the target. A broken link is reported.
  void linkedFile(const Entry& entry) {
    const PathStatus status = statFollowingLinks(entry.path);
    if (status.errorNumber != 0) {
      scanFailure(entry.path, status.errorNumber);
    } else if (S_ISREG(status.info.st_mode)) {
      out_.paths.push_back(pathText(entry.path));
    }
  }

  // A link to a folder is not walked (it may lead back up the tree, or out of it); the import names the
  // skip instead of passing over it in silence.
  void linkedFolder(const Entry& entry) {
    const PathStatus status = statFollowingLinks(entry.path);
    if (status.errorNumber == 0 && S_ISDIR(status.info.st_mode)) {
      out_.scanFailures.push_back(
          PdfInspection::failed(pathText(entry.path), "Links to folders inside a folder are not followed."));
    }
  }

  void scanFailure(const std::string& path, int errorNumber) {
    out_.scanFailures.push_back(PdfInspection::failed(
        pathText(path), "Unable to scan folder entry: " + describeOsError(errorNumber)));
  }

  PdfCandidates& out_;
};

}  // namespace

PdfCandidates collectPdfCandidates(const std::vector<std::string>& paths) {
  PdfCandidates candidates;
  FolderWalk walker(candidates);
  for (const std::string& path : paths) {
    const std::string bytes = osPath(path);
    const PathStatus status = statFollowingLinks(bytes);
    if (status.errorNumber == 0 && S_ISREG(status.info.st_mode)) {
      candidates.paths.push_back(path);
    } else if (status.errorNumber == 0 && S_ISDIR(status.info.st_mode)) {
      walker.walk(bytes);
    } else {
      candidates.scanFailures.push_back(
          PdfInspection::failed(path, "The selected path is no longer available."));
    }
  }
  return candidates;
}

std::vector<PdfInspection> inspectPdfDirectories(const std::vector<std::string>& paths,
                                                 const CancelFlag* cancel) {
  PdfCandidates candidates = collectPdfCandidates(paths);
  std::vector<PdfInspection> records = std::move(candidates.scanFailures);
  std::vector<PdfInspection> inspected = inspectPdfFiles(candidates.paths, cancel);
  records.insert(records.end(), std::make_move_iterator(inspected.begin()),
                 std::make_move_iterator(inspected.end()));
  return records;
}

std::vector<PdfInspection> inspectPdfEntries(const std::vector<std::string>& paths,
                                             const CancelFlag* cancel) {
  return inspectPdfDirectories(paths, cancel);
}

}  // namespace quorvel::pdf
