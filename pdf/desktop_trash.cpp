// GIO's Trash for this layer. GIO decides which Trash a file goes to (the home folder's for the file system
// of the home folder, a .Trash-<uid> at the top of any other that allows one) and writes the .trashinfo; this
// file owns the GIO objects, finds the entry a move made and corrects its recorded origin.
#include "pdf/desktop_trash.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace quorvel::pdf {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so these deleters need no null checks.
// Each GLib allocation must go back through its own release call: a reference count for objects,
// g_error_free for errors, g_free for strings.
struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFreeRelease {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct DirRelease {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using FileRef = std::unique_ptr<GFile, GObjectRelease>;
using InfoRef = std::unique_ptr<GFileInfo, GObjectRelease>;
using ErrorRef = std::unique_ptr<GError, GErrorRelease>;
using CharsRef = std::unique_ptr<char, GFreeRelease>;
using DirRef = std::unique_ptr<DIR, DirRelease>;

constexpr const char* kInfoSuffix = ".trashinfo";

std::string parentOf(const std::string& path) {
  // "/a/b.pdf" gives "/a", "/b.pdf" gives "/" and a bare "b.pdf" gives ".". The slash at 0 is a
  // separate case because the substring before it would be empty.
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The highest folder above `path` on the same file system: where another file system's Trash lives.
std::string topOfFileSystem(const std::string& path, dev_t device) {
  std::string top = parentOf(path);
  while (top != "/") {
    const std::string up = parentOf(top);
    struct stat info {};
    // With a disk mounted at /media/disk, "/media/disk/papers/a.pdf" starts at /media/disk/papers,
    // climbs to /media/disk and stops there, because /media has another device number.
    if (::lstat(up.c_str(), &info) != 0 || info.st_dev != device) break;
    top = up;
  }
  return top;
}

std::vector<std::string> trashFolders(const std::string& trashedFrom, dev_t device) {
  const std::string uid = std::to_string(::getuid());
  const std::string top = topOfFileSystem(trashedFrom, device);
  // The root becomes an empty base so that the joined paths begin with one slash, not two.
  const std::string base = top == "/" ? "" : top;
  return {std::string(g_get_user_data_dir()) + "/Trash", base + "/.Trash/" + uid, base + "/.Trash-" + uid};
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Nothing means the file could not be opened; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unescaped value of the Path= key of a .trashinfo, or nothing.
std::optional<std::string> recordedPath(const std::string& info) {
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Path=", 0) != 0) continue;
    // The 5 skips "Path=". GLib returns null for a malformed escape, and the entry then counts as
    // having no recorded path.
    CharsRef value(g_uri_unescape_string(line.c_str() + 5, nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
  }
  return std::nullopt;
}

// A recorded path names `trashedFrom` whole, or relative to the top of its file system.
bool namesPath(const std::string& recorded, const std::string& trashedFrom) {
  if (recorded.empty()) return false;
  if (recorded.front() == '/') return recorded == trashedFrom;
  // The suffix must begin right after a slash: "a.pdf" matches "/disk/a.pdf" but not
  // "/disk/data.pdf". The strict size test keeps the index of that slash from wrapping below zero.
  return trashedFrom.size() > recorded.size() &&
         trashedFrom.compare(trashedFrom.size() - recorded.size(), recorded.size(), recorded) == 0 &&
         trashedFrom[trashedFrom.size() - recorded.size() - 1] == '/';
}

}  // namespace

bool canMoveToTrash(const std::string& path) {
  FileRef file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  InfoRef info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH,
                                 G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &raw));
  const ErrorRef error(raw);
  // A failed query, such as for a missing file, answers false, and its error is freed unread.
  if (!info) return false;
  return g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH) != FALSE;
}

TrashOutcome moveToTrash(const std::string& path, std::string& failure) {
  FileRef file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return TrashOutcome::Moved;
  const ErrorRef error(raw);
  // This case returns without touching `failure`; only Failed fills it.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED))
    return TrashOutcome::Unavailable;
  failure = error ? error->message : "unknown error";
  return TrashOutcome::Failed;
}

// The name alone is not enough, since several entries can record the same original path. Device
// and inode settle which one is the file, so the caller must hold them from before the move; a
// rename within one file system keeps both.
std::optional<TrashedPdf> findTrashEntry(const std::string& trashedFrom, dev_t device, ino_t inode) {
  for (const std::string& trash : trashFolders(trashedFrom, device)) {
    const std::string infoFolder = trash + "/info";
    const DirRef dir(::opendir(infoFolder.c_str()));
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      const std::size_t suffix = std::char_traits<char>::length(kInfoSuffix);
      // "a.pdf.trashinfo" has 15 characters and the suffix 10, leaving "a.pdf" as the name under
      // files/. A name that is only the suffix is skipped.
      if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kInfoSuffix) != 0) continue;
      const std::string infoPath = infoFolder + "/" + name;
      const auto info = readWhole(infoPath);
      const auto recorded = info ? recordedPath(*info) : std::nullopt;
      if (!recorded || !namesPath(*recorded, trashedFrom)) continue;
      const std::string trashedPath = trash + "/files/" + name.substr(0, name.size() - suffix);
      struct stat found {};
      if (::lstat(trashedPath.c_str(), &found) != 0 || found.st_dev != device || found.st_ino != inode)
        continue;
      return TrashedPdf{trashedPath, infoPath};
    }
  }
  return std::nullopt;
}

bool recordTrashOrigin(const TrashedPdf& trashed, const std::string& trashedFrom,
                       const std::string& originalPath) {
  const auto info = readWhole(trashed.infoPath);
  const auto recorded = info ? recordedPath(*info) : std::nullopt;
  // The entry is rewritten only while it still records `trashedFrom`, which also guarantees that
  // the subtraction below cannot wrap.
  if (!recorded || !namesPath(*recorded, trashedFrom)) return false;
  std::string origin = originalPath;
  if (recorded->front() != '/') {
    // Keep the Trash's own form: relative to the top its recorded path was relative to.
    const std::string top = trashedFrom.substr(0, trashedFrom.size() - recorded->size());
    // For "/disk/tmp.pdf" recorded as "tmp.pdf", the top is "/disk/" with its slash. An origin
    // outside it has no relative form, so the .trashinfo stays as it was.
    if (origin.rfind(top, 0) != 0) return false;
    origin = origin.substr(top.size());
  }
  // Slashes stay as separators while spaces and non-ASCII bytes are percent-encoded: "My
  // papers/a.pdf" becomes "My%20papers/a.pdf".
  const CharsRef escaped(g_uri_escape_string(origin.c_str(), "/", FALSE));
  std::istringstream lines(*info);
  std::string rewritten;
  for (std::string line; std::getline(lines, line);) {
    // Lines other than Path=, such as the deletion date, are carried over unchanged.
    rewritten += line.rfind("Path=", 0) == 0 ? "Path=" + std::string(escaped.get()) : line;
    rewritten += '\n';
  }
  GError* raw = nullptr;
  // GLib writes a temporary file and renames it over the old one, so a failed write does not leave
  // a half-written .trashinfo.
  const bool written = g_file_set_contents(trashed.infoPath.c_str(), rewritten.data(),
                                           static_cast<gssize>(rewritten.size()), &raw) != FALSE;
  const ErrorRef error(raw);
  return written;
}

}  // namespace quorvel::pdf
