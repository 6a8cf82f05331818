// Serving the embedded interface to a web view: the request path is resolved to an asset the same way in
// both shells, every unknown path yields the interface page, and only HTML carries the content policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::assets {

struct AssetResponse {
  std::string assetPath;  // the asset that answered, e.g. "index.html"
  std::string mimeType;
  std::string body;
  // Set for HTML only: the value of the Content-Security-Policy header.
  std::optional<std::string> contentSecurityPolicy;
};

// Decodes %XX sequences; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text);

// The asset that answers `requestPath` (the raw, still percent-encoded path of the request, without query):
// one trailing "/" removed, percent-decoded, "" -> "index.html", else the leading "/" dropped; then the
// path itself, the path + ".html", the path + "/index.html", and finally "index.html".
std::string resolveAssetPath(std::string_view requestPath);

// Resolves, decompresses and types the answer. Throws std::runtime_error only for damaged embedded data.
AssetResponse serveAsset(std::string_view requestPath, const std::string& contentSecurityPolicy);

}  // namespace quorvel::assets
