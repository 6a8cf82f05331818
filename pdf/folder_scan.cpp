// The recursive folder walk behind folder import and drops. Entry paths are the input string joined with the
// names below it (not canonicalised); the inspection canonicalises each candidate later.
#include "pdf/folder_scan.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "pdf/posix_file.h"
#include "pdf/unicode_text.h"

namespace quorvel::pdf {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

std::string joinPath(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

class FolderWalk {
 public:
  explicit FolderWalk(PdfCandidates& out) : out_(out) {}

  // `folder` is known to be a directory (the root after following its link, or an entry seen as one
  // without following links). Depth first: each subfolder is finished before the next entry is read.
  void walk(const std::string& folder) {
    errno = 0;
    DirHandle dir(hasEmbeddedNul(folder) ? nullptr : ::opendir(folder.c_str()));
    if (!dir) {
      scanFailure(folder, errno == 0 ? EINVAL : errno);
      return;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) scanFailure(folder, errno);
        return;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string entryPath = joinPath(folder, entry->d_name);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {  // some file systems do not fill d_type; ask without following links
        const PathStatus status = statNotFollowingLinks(entryPath);
        if (status.errorNumber != 0) {
          scanFailure(entryPath, status.errorNumber);
          continue;
        }
        type = S_ISDIR(status.info.st_mode) ? DT_DIR : S_ISREG(status.info.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        walk(entryPath);
      } else if (type == DT_REG && hasPdfExtension(name)) {
        out_.paths.push_back(toUtf8Lossy(entryPath));
      }
      // Links, devices and files with other extensions are skipped silently.
    }
  }

 private:
  void scanFailure(const std::string& path, int errorNumber) {
    out_.scanFailures.push_back(PdfInspection::failed(
        toUtf8Lossy(path), "Unable to scan folder entry: " + describeOsError(errorNumber)));
  }

  PdfCandidates& out_;
};

}  // namespace

PdfCandidates collectPdfCandidates(const std::vector<std::string>& paths) {
  PdfCandidates candidates;
  FolderWalk walker(candidates);
  for (const std::string& path : paths) {
    const PathStatus status = statFollowingLinks(path);
    if (status.errorNumber == 0 && S_ISREG(status.info.st_mode)) {
      candidates.paths.push_back(path);
    } else if (status.errorNumber == 0 && S_ISDIR(status.info.st_mode)) {
      walker.walk(path);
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
