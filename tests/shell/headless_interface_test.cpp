// The headless shell as the browser tests see it: the embedded interface served for every path with the
// content policy on HTML only, the token where it matters, the plug-in grant table, the test-driven shell
// services and events on the server-sent event stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <regex>
#include <thread>

#include "app/cloud/cloud_config.h"
#include "shell/assets/content_policy.h"
#include "tests/support/headless_shell.h"

namespace quorvel {
namespace {

using testing::HeadlessShell;
using testing::HttpAnswer;
using testing::TempDir;

// Checks a running headless shell over HTTP: which paths return the page or the script, who is
// refused, and what the plug-in commands, drops and event stream do. One shell serves the whole
// suite. The tests send plain, token-bearing or plug-in requests, then often read /control/state
// to see what the shell recorded. That record and the queue of dialog answers outlive a single
// test, so order matters: the test of refused plug-in commands expects no dialogs yet, and the
// queue test expects exactly its own five, so both must run before the save dialog test.
class HeadlessInterface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    shell_ = new HeadlessShell(dir_->path(), {"--memory-secrets"});
    const HttpAnswer page = shell_->request("GET", "/");
    std::smatch found;
    // The bundle's file name varies, so it is read from the page's script tag. The custom
    // raw-string delimiter is needed because the pattern itself contains a parenthesis followed by
    // a quote, which would end a plain raw string.
    ASSERT_TRUE(std::regex_search(page.body, found, std::regex(R"re(src="/(assets/index-[^"]+\.js)")re")))
        << page.body;
    // Kept without the leading slash, as "assets/index-….js"; callers put the slash back.
    script_ = found[1];
  }
  static void TearDownTestSuite() {
    // The shell was started on this directory, so it goes before the directory does.
    delete shell_;
    delete dir_;
  }

  static std::string host() { return "127.0.0.1:" + std::to_string(shell_->port()); }
  // Sends no token, so a test that uses it sees what an unauthenticated caller would see.
  static HttpAnswer get(const std::string& path) { return shell_->request("GET", path); }
  // Adds the token to the request. With no body given, the JSON value is null and the text "null"
  // is sent, even on a GET.
  static HttpAnswer control(const std::string& method, const std::string& path,
                            const nlohmann::json& body = {}) {
    return shell_->request(method, path, body.dump(), {{"X-Quorvel-Token", shell_->token()}});
  }
  // A missing header and an empty one both come back as an empty string, so comparing with ""
  // proves that no value was sent, not which of the two it was.
  static std::string header(const HttpAnswer& answer, const std::string& name) {
    const auto found = answer.headers.find(name);
    return found == answer.headers.end() ? std::string() : found->second;
  }

  static inline TempDir* dir_ = nullptr;
  static inline HeadlessShell* shell_ = nullptr;
  static inline std::string script_;
};

TEST_F(HeadlessInterface, EveryPathResolvesToAnAssetOrTheInterfacePage) {
  struct Case {
    std::string path;
    bool page;  // answered by index.html
  };
  // In the cases below, substr(7) cuts the seven characters of "assets/" from script_, leaving the
  // bare file name to be joined to differently encoded folder names.
  const std::string script = "/" + script_;
  const Case cases[] = {
      {"/", true},
      {"/index.html", true},
      {"/index", true},                            // ".html" appended
      {"/index/", true},                           // one trailing "/" removed first
      {"/library/papers/42/reader", true},         // an interface route, several levels deep
      {"/library/papers/42/reader/", true},        //
      {"/assets", true},                           // a folder without index.html
      {"/no-such-file.js", true},                  //
      {script, false},                             //
      {script + "/", false},                       // one trailing "/"
      {"/%61ssets/" + script_.substr(7), false},   // percent-decoded
      {"/assets%2F" + script_.substr(7), false},   // an encoded "/" decodes to a path separator
      {script + "?v=1", false},                    // the query is not part of the path
      {"/%2561ssets/" + script_.substr(7), true},  // decoded once only: "%61ssets" names nothing
      {script + "//", true},                       // only one trailing "/" is removed
  };
  const std::string page = get("/").body;
  // Makes sure the reference body is the real interface page; otherwise the comparisons below
  // could all match the same wrong answer.
  ASSERT_NE(page.find("<title>Quorvel Desktop</title>"), std::string::npos);
  for (const auto& c : cases) {
    const HttpAnswer answer = get(c.path);
    // Unknown paths must give 200 too, even one ending in .js, because the interface page answers
    // them instead of a 404.
    ASSERT_EQ(answer.status, 200) << c.path;
    if (c.page) {
      EXPECT_EQ(answer.body, page) << c.path;
      EXPECT_EQ(answer.contentType, "text/html; charset=utf-8") << c.path;
    } else {
      EXPECT_EQ(answer.contentType, "text/javascript; charset=utf-8") << c.path;
      // The content type alone would not show that the bundle itself was sent, so a name from its
      // code is looked for as well.
      EXPECT_NE(answer.body.find("createRoot"), std::string::npos) << c.path;
    }
  }
}

TEST_F(HeadlessInterface, ThePolicyGoesWithHtmlOnly) {
  const std::string origin = "http://" + host();
  std::string cloud;
  // Each source gets a space in front, so sources A and B become " A B" and can follow the origin
  // directly; an empty list adds nothing.
  for (const auto& source : assets::cloudConnectSources(testing::kLocalCloudApiUrl)) {
    cloud += " " + source;
  }
  // The whole header is compared as one string, so a change in the order, spacing or sources of
  // the policy must be repeated here.
  const std::string expected = "default-src 'self'; connect-src 'self' " + origin + cloud +
                               "; img-src 'self' " + origin +
                               " data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
                               "worker-src 'self' blob:";
  for (const std::string path : {"/", "/index.html", "/some/route"}) {
    EXPECT_EQ(header(get(path), "Content-Security-Policy"), expected) << path;
  }
  // The pattern spans the whole page, line breaks included, so replacing the match with $1 leaves
  // just the stylesheet path. If nothing matched, the page text itself would become the path, and
  // the content type check below would fail.
  const HttpAnswer style = get(
      "/" + std::regex_replace(get("/").body, std::regex(R"re([\s\S]*href="/([^"]+\.css)"[\s\S]*)re"), "$1"));
  EXPECT_EQ(style.contentType, "text/css; charset=utf-8");
  EXPECT_EQ(header(style, "Content-Security-Policy"), "");
  EXPECT_EQ(header(get("/" + script_), "Content-Security-Policy"), "");
}

TEST_F(HeadlessInterface, TheTokenGuardsCallsEventsAndControlButNotThePage) {
  EXPECT_EQ(get("/").status, 200);
  EXPECT_EQ(shell_->request("POST", "/ipc/read_language_settings", "{}").status, 403);
  EXPECT_EQ(get("/events").status, 403);
  EXPECT_EQ(get("/control/state").status, 403);
  EXPECT_EQ(shell_->request("POST", "/control/drop", R"({"type":"leave"})").status, 403);
  // The same command was refused above without the token, so this success shows that the token
  // made the difference.
  EXPECT_EQ(shell_->call("read_language_settings").status, 200);
  // A page of another origin that reaches the port through a rebound name is refused everything.
  EXPECT_EQ(shell_->request("GET", "/", {}, {{"Host", "attacker.example:" + std::to_string(shell_->port())}})
                .status,
            403);
}

TEST_F(HeadlessInterface, PluginCommandsOutsideTheGrantAreNotFound) {
  for (const std::string name : {"plugin:dialog|confirm", "plugin:dialog|ask", "plugin:fs|read_text_file",
                                 "plugin:opener|open_path"}) {
    const HttpAnswer answer = shell_->call(name, {{"path", "/etc/passwd"}});
    EXPECT_EQ(answer.status, 404) << name;
    EXPECT_EQ(answer.json(), (nlohmann::json{{"error", "Command " + name + " not found"}})) << name;
  }
  // The refused confirm and ask calls must not be recorded as dialogs either.
  EXPECT_EQ(control("GET", "/control/state").json()["dialogs"], nlohmann::json::array());
}

TEST_F(HeadlessInterface, GrantedDialogsAnswerFromTheQueueInOrder) {
  // Queues three answers for the next three dialogs: a list of two paths, one path and a button
  // label.
  control(
      "POST", "/control/dialog-answers",
      {{"answers", {nlohmann::json::array({"/papers/a.pdf", "/papers/b.pdf"}), "/papers/c.pdf", "Remove"}}});
  // The outer braces make an array, the next an object and the inner ones its key and value pairs:
  // one filter with a name and a list of extensions.
  const nlohmann::json filters = {{{"name", "Research papers"}, {"extensions", {"pdf"}}}};
  EXPECT_EQ(shell_->call("plugin:dialog|open", {{"multiple", true}, {"filters", filters}}).json(),
            nlohmann::json({"/papers/a.pdf", "/papers/b.pdf"}));
  EXPECT_EQ(shell_->call("plugin:dialog|open", {{"multiple", false}}).json(), "/papers/c.pdf");
  EXPECT_EQ(shell_
                ->call("plugin:dialog|message", {{"message", "Delete the PDF?"},
                                                 {"kind", "warning"},
                                                 {"okLabel", "Remove"},
                                                 {"cancelLabel", "Keep"}})
                .json(),
            "Remove");
  // With the queue empty, a dialog counts as dismissed.
  EXPECT_EQ(shell_->call("plugin:dialog|open", {{"directory", true}, {"multiple", true}}).json(), nullptr);
  // A dismissed message answers with its cancel label, whereas a dismissed open dialog answers
  // null.
  EXPECT_EQ(shell_->call("plugin:dialog|message", {{"message", "Sure?"}, {"cancelLabel", "No"}}).json(),
            "No");

  const nlohmann::json dialogs = control("GET", "/control/state").json()["dialogs"];
  // Three answered dialogs and two dismissed ones make five. This must be an ASSERT, since
  // indexing a const JSON array past its end is undefined.
  ASSERT_EQ(dialogs.size(), 5u);
  EXPECT_EQ(dialogs[0]["filters"], filters);
  EXPECT_EQ(dialogs[2]["kind"], "warning");
  EXPECT_EQ(dialogs[3]["directory"], true);

  // This filter has a name but no extensions. The malformed calls come after the state was read,
  // so they cannot affect the count above.
  const HttpAnswer bad = shell_->call("plugin:dialog|open", {{"filters", {{{"name", "x"}}}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(shell_->call("plugin:dialog|message", {{"title", "no message"}}).json()["error"],
            "command plugin:dialog|message missing required key message");
}

TEST_F(HeadlessInterface, SaveDialogOffersANameAndAnswersAPathOrNull) {
  // Earlier tests may have left dialogs in the shared record, so the current size is the index of
  // the next one: with five recorded, the first save lands at index 5.
  const std::size_t before = control("GET", "/control/state").json()["dialogs"].size();
  control("POST", "/control/dialog-answers", {{"answers", {"/home/r/refs.bib"}}});
  const nlohmann::json filters = {{{"name", "BibTeX"}, {"extensions", {"bib"}}}};
  EXPECT_EQ(shell_
                ->call("plugin:dialog|save",
                       {{"title", "Export"}, {"defaultName", "citations.bib"}, {"filters", filters}})
                .json(),
            "/home/r/refs.bib");
  EXPECT_EQ(shell_->call("plugin:dialog|save", {}).json(), nullptr);  // dismissed
  EXPECT_EQ(
      control("GET", "/control/state").json()["dialogs"][before],
      (nlohmann::json{
          {"dialog", "save"}, {"title", "Export"}, {"defaultName", "citations.bib"}, {"filters", filters}}));
  // The page offers a name; the folder is chosen in the dialog.
  const HttpAnswer folder = shell_->call("plugin:dialog|save", {{"defaultName", "../../.bashrc"}});
  // A name with folder parts is refused outright, not cut down to its last part.
  EXPECT_EQ(folder.status, 400);
}

TEST_F(HeadlessInterface, TheOpenerTakesWebMailAndPhoneUrlsOnly) {
  for (const std::string url : {"https://quorvel.com/pricing", "mailto:team@quorvel.com", "tel:+15550100"}) {
    EXPECT_EQ(shell_->call("plugin:opener|open_url", {{"url", url}}).status, 200) << url;
  }
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share"}) {
    const HttpAnswer answer = shell_->call("plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(answer.status, 500) << url;
    EXPECT_EQ(answer.json()["error"], "Not allowed to open url " + url);
  }
  EXPECT_EQ(shell_->call("plugin:opener|reveal_item_in_dir", {{"path", "/papers/a.pdf"}}).status, 200);
  // The path differs from the accepted one just by its missing leading slash: a relative path is
  // refused.
  EXPECT_EQ(shell_->call("plugin:opener|reveal_item_in_dir", {{"path", "papers/a.pdf"}}).status, 500);

  const nlohmann::json state = control("GET", "/control/state").json();
  // Comparing the complete list also shows that the three refused URLs left no entry, and that
  // accepted ones are kept in call order.
  EXPECT_EQ(state["openedUrls"],
            nlohmann::json({"https://quorvel.com/pricing", "mailto:team@quorvel.com", "tel:+15550100"}));
  EXPECT_EQ(state["revealedItems"], nlohmann::json({"/papers/a.pdf"}));
}

TEST_F(HeadlessInterface, InjectedDropsReachTheEventStream) {
  std::atomic<bool> stop = false;
  std::string received;
  std::mutex mutex;
  std::thread listener([&] {
    httplib::Client client("127.0.0.1", shell_->port());
    // Ends the listener if the stream stays silent, so that the join below cannot wait on it for
    // ever.
    client.set_read_timeout(std::chrono::seconds(20));
    client.Get("/events", {{"X-Quorvel-Token", shell_->token()}}, [&](const char* data, size_t size) {
      std::lock_guard lock(mutex);
      received.append(data, size);
      // Returning false ends the request. The search covers the text gathered so far, not just the
      // new chunk, so a "leave" split across two chunks is still found.
      return !stop.load() && received.find("\"leave\"") == std::string::npos;
    });
  });
  // The stream announces itself first; drops sent after that are delivered.
  for (int i = 0; i < 200; ++i) {
    {
      // The inner block releases the lock before the sleep, so the listener can append meanwhile.
      // The loop gives up after 200 waits of 10 ms, about two seconds, and the test then goes on.
      std::lock_guard lock(mutex);
      if (!received.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(
      control("POST", "/control/drop", {{"type", "drop"}, {"paths", {"/papers/a.pdf", "/papers/folder"}}})
          .status,
      200);
  // The two refused drops are sent before "leave", so an event wrongly sent for either would
  // arrive before the listener stops and would spoil the count below.
  EXPECT_EQ(control("POST", "/control/drop", {{"type", "drop"}, {"paths", {"relative.pdf"}}}).status, 400);
  EXPECT_EQ(control("POST", "/control/drop", {{"type", "hover"}}).status, 400);
  EXPECT_EQ(control("POST", "/control/drop", {{"type", "leave"}}).status, 200);
  // Once the listener has ended, no other thread touches the received text, so it is read below
  // without the lock.
  listener.join();
  stop = true;

  std::vector<nlohmann::json> events;
  std::smatch found;
  std::string rest = received;
  // Takes one record at a time: a data line followed by a blank line. A record cut off at the end
  // of the text does not match and is left out.
  while (std::regex_search(rest, found, std::regex("data: ([^\n]*)\n\n"))) {
    // The background integrity check may report on the same stream; only the drops matter here.
    const nlohmann::json event = nlohmann::json::parse(found[1].str());
    if (event["event"] == "drag-drop") events.push_back(event);
    // The match points into rest, so the event is parsed out before this assignment replaces the
    // text.
    rest = found.suffix();
  }
  // Four drops were posted but two got 400, which leaves the "drop" and the "leave", in that
  // order.
  ASSERT_EQ(events.size(), 2u) << received;
  EXPECT_EQ(events[0], (nlohmann::json{
                           {"event", "drag-drop"},
                           {"payload", {{"type", "drop"}, {"paths", {"/papers/a.pdf", "/papers/folder"}}}}}));
  EXPECT_EQ(events[1]["payload"], (nlohmann::json{{"type", "leave"}}));
}

}  // namespace
}  // namespace quorvel
