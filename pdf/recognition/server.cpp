// A connection carries one page at a time: its thread reads the next message while a thread of the page
// reads the page, so a connection the program closes cancels the page at once. A paper's memory file is
// mapped once and kept, with its variant choice, while its pages are asked for: the program reads the pages
// of a few papers at once, and the papers asked about least recently are let go beyond kKeptPapers; a page
// in progress keeps its own paper mapped until it ends.
#include "pdf/recognition/server.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "common/errors.h"
#include "pdf/recognition/wire.h"

namespace quorvel::pdf {
namespace {

using nlohmann::json;
namespace wire = recognition;

// Far more than the program's page jobs; a program gone wrong cannot make the helper start threads without
// end.
constexpr std::size_t kMaxConnections = 256;
// More than the papers the program reads at once (no more than its page jobs).
constexpr std::size_t kKeptPapers = 64;
// Idle model engines kept at least; beyond that, one per connection (a page read at a time each).
constexpr std::size_t kMinIdleModels = 4;

class MappedPaper {
 public:
  // Maps the sealed memory file `fd` of `size` bytes. Throws BareError when it is not one.
  MappedPaper(std::uint64_t id, const UniqueFd& fd, std::uint64_t size) : id_(id), size_(size) {
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != size)
      throw BareError("The PDF did not reach text recognition whole.");
    // Unsealed bytes could shrink under MuPDF, which would then read past the end of the mapping.
    constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    const int seals = fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0 || (seals & kSealed) != kSealed)
      throw BareError("The PDF reached text recognition unsealed.");
    if (size == 0) return;
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (mapped == MAP_FAILED) throw BareError("The PDF could not be mapped for text recognition.");
    data_ = static_cast<const char*>(mapped);
  }
  ~MappedPaper() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  MappedPaper(const MappedPaper&) = delete;
  MappedPaper& operator=(const MappedPaper&) = delete;

  std::uint64_t id() const { return id_; }
  std::string_view bytes() const { return {data_, size_}; }
  ChineseVariants& variants() { return variants_; }

 private:
  std::uint64_t id_;
  std::size_t size_;
  const char* data_ = nullptr;
  ChineseVariants variants_;
};

struct Server {
  OcrEnginePool pool;
  std::atomic<std::size_t> connections{0};
  std::mutex mutex;
  std::list<std::shared_ptr<MappedPaper>> papers;  // the papers asked about, the latest first

  std::shared_ptr<MappedPaper> paperFor(const wire::PageRequest& request, const std::vector<UniqueFd>& fds) {
    std::lock_guard lock(mutex);
    for (auto it = papers.begin(); it != papers.end(); ++it) {
      if ((*it)->id() != request.paper) continue;
      papers.splice(papers.begin(), papers, it);
      return papers.front();
    }
    if (fds.size() != 1) throw BareError("The page came to text recognition without its PDF.");
    papers.push_front(std::make_shared<MappedPaper>(request.paper, fds.front(), request.paperSize));
    if (papers.size() > kKeptPapers) papers.pop_back();
    return papers.front();
  }
};

json readPage(Server& server, MappedPaper& paper, const wire::PageRequest& request,
              const CancelFlag& cancel) {
  try {
    const RecognizedPage page =
        recognizePdfPage(paper.bytes(), request.pageNumber, server.pool, request.languages, request.limits,
                         &cancel, &paper.variants());
    return wire::pageReplyMessage(page, server.pool.loaded());
  } catch (const Cancelled&) {
    return wire::cancelledReplyMessage();
  } catch (const std::bad_alloc&) {
    return wire::failureReplyMessage("Text recognition ran out of memory on this page.",
                                     server.pool.loaded());
  } catch (const std::exception& error) {
    return wire::failureReplyMessage(error.what(), server.pool.loaded());
  }
}

// The thread that reads a connection's pages, one at a time, for as long as the connection lives: the
// program keeps its connections between pages, so each engine stays on one thread and its memory in that
// thread's heap arena, where a thread started anew for every page would free it into other arenas.
class PageReader {
 public:
  PageReader(Server& server, const UniqueFd& socket) : server_(server), socket_(socket) {
    thread_ = std::thread([this] { run(); });
  }
  ~PageReader() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      if (cancel_) cancel_->cancel();
    }
    wake_.notify_one();
    thread_.join();
  }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // False while the page before is still being read.
  bool start(std::shared_ptr<MappedPaper> paper, wire::PageRequest request) {
    {
      std::lock_guard lock(mutex_);
      if (busy_) return false;
      busy_ = true;
      paper_ = std::move(paper);
      request_ = std::move(request);
      cancel_ = std::make_unique<CancelFlag>();
    }
    wake_.notify_one();
    return true;
  }

 private:
  void run() {
    for (;;) {
      std::shared_ptr<MappedPaper> paper;
      wire::PageRequest request;
      CancelFlag* cancel = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return ending_ || paper_ != nullptr; });
        if (ending_) return;
        paper = std::move(paper_);
        request = std::move(request_);
        cancel = cancel_.get();  // replaced only by the next page, which waits for this one's answer
      }
      const json reply = readPage(server_, *paper, request, *cancel);
      paper.reset();  // before the answer: the next page may let this paper go
      {
        std::lock_guard lock(mutex_);
        busy_ = false;  // before the answer, after which the next page may arrive at once
      }
      wire::sendMessage(socket_.get(), reply);
    }
  }

  Server& server_;
  const UniqueFd& socket_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  bool busy_ = false;
  std::shared_ptr<MappedPaper> paper_;  // the page waiting for the thread
  wire::PageRequest request_;
  std::unique_ptr<CancelFlag> cancel_;
  std::thread thread_;  // last: started once the rest is there
};

void serveConnection(Server& server, UniqueFd socket) {
  {
    std::optional<PageReader> reader;
    try {
      reader.emplace(server, socket);
    } catch (const std::system_error&) {
    }
    for (; reader;) {
      wire::Received got = wire::receiveMessage(socket.get(), wire::kRequestLimit, 1);
      // Closed: the page was cancelled. Anything else, or a second page before the first was answered, is
      // not the program's doing: the connection ends.
      if (got.outcome != wire::Received::Outcome::Message) break;
      std::shared_ptr<MappedPaper> paper;
      wire::PageRequest request;
      try {
        request = wire::pageRequestFrom(got.body);
        paper = server.paperFor(request, got.fds);
      } catch (const std::exception& error) {
        if (!wire::sendMessage(socket.get(), wire::failureReplyMessage(error.what(), server.pool.loaded())))
          break;
        continue;
      }
      if (!reader->start(std::move(paper), std::move(request))) break;
    }
  }  // the reader cancels its page and ends with it
  server.pool.setMaxIdleModels(std::max(kMinIdleModels, --server.connections));
}

}  // namespace

void serveRecognition(int control) {
  Server server;  // never destroyed: the process ends with its threads still holding it
  if (!wire::sendMessage(control, json{{"type", "ready"}, {"version", wire::kProtocolVersion}}))
    std::_Exit(0);
  for (;;) {
    wire::Received got = wire::receiveMessage(control, wire::kRequestLimit, 1);
    if (got.outcome == wire::Received::Outcome::Closed) std::_Exit(0);
    const json& body = got.body;
    if (got.outcome != wire::Received::Outcome::Message || !body.is_object() ||
        body.value("type", json()) != "connect" || got.fds.size() != 1) {
      std::_Exit(2);
    }
    if (server.connections >= kMaxConnections) continue;  // closing it fails that page alone
    server.pool.setMaxIdleModels(std::max(kMinIdleModels, ++server.connections));
    try {
      std::thread(serveConnection, std::ref(server), std::move(got.fds.front())).detach();
    } catch (const std::system_error&) {
      --server.connections;
    }
  }
}

}  // namespace quorvel::pdf
