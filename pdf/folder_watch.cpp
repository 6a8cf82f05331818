/*
 * Lists the PDFs under a folder and reports later changes there through Linux inotify. walkPdfTree
 * hands each folder to onDirectory before opening it, so a watch added in that callback is in
 * place before the listing starts. DirectoryWatch keeps two maps that must mirror each other,
 * descriptor to path and path to descriptor; read() needs the first to turn kernel events into
 * full paths. Watches cover single folders, not trees, so read() drops the ones below a folder
 * that leaves and merely announces one that appears.
 */
#include "pdf/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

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

// Size plus modification time in nanoseconds: 5 s and 7 ns give 5'000'000'007.
FileStamp stampFrom(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

// On false, for a missing file, a link or anything else not regular, *stamp is left untouched.
bool stampOf(const std::string& path, FileStamp* stamp) {
  const PathStatus status = statNotFollowingLinks(path);
  if (status.errorNumber != 0 || !S_ISREG(status.info.st_mode)) return false;
  *stamp = stampFrom(status.info);
  return true;
}

// Compares whole path components: "/a/bc" is not below "/a/b", because the character after the
// prefix is 'c' and not '/'. A folder ending in '/', such as the root, already contains its
// separator.
bool isSameOrBelow(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) return true;
  return (!folder.empty() && folder.back() == '/') || path[folder.size()] == '/';
}

// Each directory is read to its end and closed before its children are entered, so one stream is open at
// a time whatever the depth; the folders still to walk wait as paths.
void walkPdfTree(const std::string& root,
                 const std::function<bool(const std::string& directory)>& onDirectory,
                 const std::function<void(const std::string& path, const FileStamp& stamp)>& onPdf,
                 const CancelFlag* cancel) {
  std::vector<std::string> folders{root};
  while (!folders.empty()) {
    throwIfCancelled(cancel);
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    // A false from onDirectory prunes the whole subtree, since its children are never listed.
    if (!onDirectory(folder) || hasEmbeddedNul(folder)) continue;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) continue;
    DirHandle dir(::fdopendir(dirFd));
    // A successful fdopendir owns the descriptor and closedir closes it; after a failure it must
    // be closed here.
    if (!dir) {
      ::close(dirFd);
      continue;
    }
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir.get())) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = entry->d_type;
      const bool pdf = hasPdfExtension(name);
      if (type == DT_DIR && !pdf) {
        children.push_back(joinPath(folder, name));
        continue;
      }
      if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR) continue;  // links, devices, sockets
      if (type == DT_REG && !pdf) continue;
      // Reached by PDF names and by entries whose type the file system did not give; a folder
      // named like a PDF is thus still walked.
      struct stat info {};
      if (::fstatat(::dirfd(dir.get()), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        children.push_back(joinPath(folder, name));
      } else if (S_ISREG(info.st_mode) && pdf) {
        onPdf(joinPath(folder, name), stampFrom(info));
      }
    }
    dir.reset();
    // Reversed so the first child listed is walked first.
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      folders.push_back(std::move(*child));
  }
}

DirectoryWatch::DirectoryWatch(std::size_t maxWatches)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), maxWatches_(maxWatches) {}

bool DirectoryWatch::add(const std::string& directory) {
  if (!fd_.valid() || hasEmbeddedNul(directory)) return false;
  if (watches_.contains(directory)) return true;
  // Tested after the lookup above, so a folder already watched still succeeds at the limit.
  if (paths_.size() >= maxWatches_) return false;
  const int wd = ::inotify_add_watch(fd_.get(), directory.c_str(), kWatchMask);
  if (wd < 0) return false;  // ENOSPC: the kernel's own limit; ENOTDIR, ENOENT: gone meanwhile
  // The same directory under another name (a bind mount) gives the same descriptor: keep the first name.
  if (paths_.contains(wd)) return true;
  paths_.emplace(wd, directory);
  watches_.emplace(directory, wd);
  return true;
}

void DirectoryWatch::forget(int wd) {
  const auto found = paths_.find(wd);
  if (found == paths_.end()) return;
  // Goes first, because the key lives in the paths_ entry erased next.
  watches_.erase(found->second);
  paths_.erase(found);
}

void DirectoryWatch::removeTree(const std::string& folder) {
  // Collected first: forget() erases from paths_, which would invalidate the loop's iterator.
  std::vector<int> gone;
  for (const auto& [wd, path] : paths_) {
    if (isSameOrBelow(path, folder)) gone.push_back(wd);
  }
  for (const int wd : gone) {
    ::inotify_rm_watch(fd_.get(), wd);
    forget(wd);
  }
}

std::vector<WatchEvent> DirectoryWatch::read() {
  std::vector<WatchEvent> events;
  if (!fd_.valid()) return events;
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    const long length = readSome(fd_.get(), buffer, sizeof buffer);
    if (length <= 0) break;  // EAGAIN: nothing more waiting
    for (long offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      // Advanced before any continue below, so a skipped event cannot be read again.
      offset += static_cast<long>(sizeof(struct inotify_event) + event->len);
      // An overflow event carries descriptor -1, so it must be caught before the lookup.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        events.push_back({WatchEvent::Kind::Overflow, {}});
        continue;
      }
      const auto found = paths_.find(event->wd);
      // Events still queued for a watch already dropped end here.
      if (found == paths_.end()) continue;
      // A copy, because forget() and removeTree() erase the entry it comes from.
      const std::string directory = found->second;
      if ((event->mask & IN_IGNORED) != 0) {
        forget(event->wd);
        continue;
      }
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // The watched folder itself went; its parent reports the same for any folder but a root.
        events.push_back({WatchEvent::Kind::Gone, directory});
        removeTree(directory);
        continue;
      }
      if (event->len == 0) continue;
      const std::string path = joinPath(directory, event->name);
      const bool isDirectory = (event->mask & IN_ISDIR) != 0;
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        // A watch follows the moved folder itself and would go on reporting under the old path.
        if (isDirectory) removeTree(path);
        events.push_back({WatchEvent::Kind::Gone, path});
      } else if (isDirectory && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        // No watch is added here; that is left to the caller, through add().
        events.push_back({WatchEvent::Kind::DirectoryAppeared, path});
      } else if (!isDirectory) {
        events.push_back({WatchEvent::Kind::Changed, path});
      }
    }
  }
  return events;
}

}  // namespace quorvel::pdf
