/*
 * Answers the window's two URI schemes. An asset request is looked up and answered within
 * handleAsset. An IPC request passes the checks in handleIpc, then readNextChunk and onBodyChunk
 * read its body asynchronously, handing one heap-allocated IpcCall back and forth until dispatch
 * parses it and starts the command. The reply comes back through runOnMainLoop to answer(), and
 * every response is built by respond(). Both handlers share one SchemeContext by pointer.
 */
#include "shell/gtk/scheme_handlers.h"

#include <libsoup/soup.h>

#include <cstring>
#include <map>
#include <memory>

#include "bridge/json_body.h"
#include "shell/assets/asset_server.h"
#include "shell/assets/http_status.h"
#include "shell/assets/shell_config.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_loop.h"

namespace quorvel::gtk {
namespace {

using Headers = std::map<std::string, std::string>;

void respond(WebKitURISchemeRequest* request, int status, const std::string& contentType, std::string body,
             const Headers& headers = {}) {
  // Read before the move below, which leaves body unspecified.
  const gsize size = body.size();
  auto bytes = std::make_unique<std::string>(std::move(body));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), size,
      [](gpointer owned) { std::unique_ptr<std::string>(static_cast<std::string*>(owned)); }, bytes.get());
  // The GBytes now owns the string and deletes it through its free function when the last
  // reference goes, so the unique_ptr must give it up.
  bytes.release();
  auto stream = adopt(g_memory_input_stream_new_from_bytes(data));
  g_bytes_unref(data);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        assets::httpReasonPhrase(status));
  // WebKit takes this as the bare MIME type; the charset travels in the Content-Type header below.
  const std::string essence = contentType.substr(0, contentType.find(';'));
  // For "text/html; charset=utf-8" the essence is "text/html"; without a semicolon find() gives
  // npos and substr keeps the whole string.
  webkit_uri_scheme_response_set_content_type(response.get(), essence.c_str());
  // With headers of its own, the response takes its type from them: the type goes there too.
  SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(soupHeaders, "Content-Type", contentType.c_str());
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soupHeaders, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soupHeaders);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Cross-origin answers from ipc://localhost are readable by the interface's origin only.
const Headers& ipcHeaders() {
  static const Headers headers{{"Access-Control-Allow-Origin", kAppOrigin}, {"Cache-Control", "no-store"}};
  return headers;
}

void respondJson(WebKitURISchemeRequest* request, int status, const nlohmann::ordered_json& value) {
  respond(request, status, "application/json", value.dump(), ipcHeaders());
}

// Picks one of three shapes: a failure is JSON from failureBody(), binary bytes are moved out
// without JSON encoding, and any other value is dumped as JSON. The name serves only the log.
void answer(WebKitURISchemeRequest* request, const std::string& name, bridge::Reply reply) {
  const int status = reply.httpStatus();
  if (!reply.ok()) {
    g_debug("bridge answer: %s %d", name.c_str(), status);
    return respondJson(request, status, reply.failureBody());
  }
  if (reply.kind == bridge::Reply::Kind::Binary) {
    g_debug("bridge answer: %s %d %zu bytes", name.c_str(), status, reply.bytes.size());
    return respond(request, status, "application/octet-stream", std::move(reply.bytes), ipcHeaders());
  }
  std::string body = reply.value.dump();
  g_debug("bridge answer: %s %d %zu bytes", name.c_str(), status, body.size());
  respond(request, status, "application/json", std::move(body), ipcHeaders());
}

// One call whose body is still being read.
struct IpcCall {
  // A reference of its own, because the answer comes after handleIpc has returned.
  GObjectPtr<WebKitURISchemeRequest> request;
  std::string name;
  SchemeContext* schemes;
  // Stays empty when the request has no body; dispatch then runs at once.
  GObjectPtr<GInputStream> source;
  std::string body;
};

// The most one read asks for, not the limit on a body: 150 KiB takes at least three reads, then an
// empty one that marks the end.
constexpr gsize kBodyChunkBytes = 64 * 1024;

// Takes over a fully read call. A body that cannot be parsed is answered with 400 before any
// command starts.
void dispatch(std::unique_ptr<IpcCall> call) {
  nlohmann::json args;
  try {
    args = bridge::parseCallBody(call->name, call->body);
  } catch (const bridge::ArgumentError& error) {
    return respondJson(call->request.get(), 400, {{"error", error.what()}});
  }
  // The parsed arguments replace the text, so its memory is given back before the command starts.
  call->body.clear();
  call->body.shrink_to_fit();
  g_debug("bridge call: %s", call->name.c_str());
  // The answer may come from a worker thread; it is always given on the main loop.
  auto request = std::shared_ptr<WebKitURISchemeRequest>(call->request.release(), GObjectUnref());
  // runOnMainLoop takes a std::function, which needs copyable captures; that is why the request
  // moved from its unique owner into a shared_ptr.
  auto done = [request, name = call->name](bridge::Reply reply) {
    runOnMainLoop([request, name, reply = std::move(reply)]() mutable {
      answer(request.get(), name, std::move(reply));
    });
  };
  if (shell::isPluginCommand(call->name)) {
    if (call->schemes->services == nullptr)
      return done(shell::bareFailure("The shell services are not ready"));
    shell::callPluginCommand(call->name, args, *call->schemes->services, std::move(done));
  } else {
    call->schemes->bridge.call(call->name, std::move(args), std::move(done));
  }
}

// Declared early because onBodyChunk and readNextChunk call each other.
void readNextChunk(std::unique_ptr<IpcCall> call);

// The body arrives in chunks and is refused as soon as it grows past the limit, so a page cannot make the
// shell hold more than that for one call.
void onBodyChunk(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that readNextChunk released into the user data, so each early return
  // below also frees the call.
  std::unique_ptr<IpcCall> call(static_cast<IpcCall*>(data));
  GError* raw = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw);
  GErrorPtr error(raw);
  if (chunk == nullptr) {
    return respondJson(call->request.get(), 400,
                       {{"error", "unable to read the call body: " + messageOf(error.get())}});
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // An empty chunk is the end of the stream; a failed read gives null instead and was handled
  // above.
  if (size == 0) {
    g_bytes_unref(chunk);
    return dispatch(std::move(call));
  }
  // Tested before appending, so the stored body never passes the limit; one of exactly the limit
  // is accepted.
  if (call->body.size() + size > bridge::kMaxCallBodyBytes) {
    g_bytes_unref(chunk);
    return respondJson(call->request.get(), 413, {{"error", bridge::bodyTooLargeMessage(call->name)}});
  }
  call->body.append(bytes, size);
  g_bytes_unref(chunk);
  readNextChunk(std::move(call));
}

void readNextChunk(std::unique_ptr<IpcCall> call) {
  // Fetched in a separate statement: arguments are evaluated in no fixed order, and call.release()
  // could otherwise empty the pointer before call->source is read.
  GInputStream* source = call->source.get();
  g_input_stream_read_bytes_async(source, kBodyChunkBytes, G_PRIORITY_DEFAULT, nullptr, onBodyChunk,
                                  call.release());
}

void handleIpc(WebKitURISchemeRequest* request, gpointer data) {
  auto* schemes = static_cast<SchemeContext*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A CORS preflight runs no command. It is answered ahead of the POST check, which would turn it
  // away with 405 and so block the real call.
  if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
    // A copy, since ipcHeaders() returns the one static map that the other answers share.
    Headers headers = ipcHeaders();
    headers["Access-Control-Allow-Methods"] = "POST";
    headers["Access-Control-Allow-Headers"] = "Content-Type";
    return respond(request, 204, "text/plain", {}, headers);
  }
  if (webkit_uri_scheme_request_get_web_view(request) != schemes->view) {
    return respondJson(request, 403, {{"error", "Forbidden"}});
  }
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    return respondJson(request, 405, {{"error", "IPC calls use POST"}});
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The path "/plugin%3Ax" decodes to "/plugin:x" and loses its slash, giving "plugin:x", the form
  // in which dispatch compares names.
  std::string name = assets::percentDecode(path != nullptr ? path : "");
  if (name.starts_with('/')) name.erase(0, 1);

  auto call = std::make_unique<IpcCall>(IpcCall{retain(request), std::move(name), schemes, {}, {}});
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return dispatch(std::move(call));
  // WebKit hands over the body stream with its reference, so it is adopted, while the request is
  // only lent and had to be retained.
  call->source = adopt(body);
  readNextChunk(std::move(call));
}

void handleAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* schemes = static_cast<SchemeContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const bool ours = parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
                    std::strcmp(g_uri_get_host(parsed), "localhost") == 0;
  // The raw, still percent-encoded path: the asset lookup decodes it exactly once.
  const std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
  // The host and path pointers belong to the parsed URI; the comparison is done and the path
  // copied before it is released.
  if (parsed != nullptr) g_uri_unref(parsed);
  if (!ours) return respond(request, 404, "text/plain", "Not Found");
  // Exceptions are turned into a 500 here, as they must not unwind into the C code that called the
  // handler.
  try {
    assets::AssetResponse asset = assets::serveAsset(path, schemes->contentSecurityPolicy);
    Headers headers{{"X-Content-Type-Options", "nosniff"}};
    if (asset.contentSecurityPolicy) headers["Content-Security-Policy"] = *asset.contentSecurityPolicy;
    respond(request, 200, asset.mimeType, std::move(asset.body), headers);
  } catch (const std::exception& error) {
    respond(request, 500, "text/plain", error.what());
  }
}

}  // namespace

// Both handlers get the address of `schemes`, not a copy, so a view or services set after
// registration are seen by later requests. The null destroy notify leaves ownership with the
// caller.
void registerSchemes(WebKitWebContext* context, SchemeContext& schemes) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, handleAsset, &schemes, nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, handleIpc, &schemes, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace quorvel::gtk
