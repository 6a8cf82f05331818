/*
 * Finds, decompresses and labels the embedded file that answers a request path. serveAsset drives
 * the rest: resolveAssetPath decodes the path and tries a few names through findAsset, decompress
 * unpacks the match, and the MIME type decides whether the policy goes along. Nothing is kept
 * between calls.
 */
#include "shell/assets/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "shell/assets/embedded_assets.h"
#include "shell/assets/mime_type.h"

namespace quorvel::assets {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const EmbeddedAsset* findAsset(std::string_view path) {
  const auto assets = embeddedAssets();
  // The binary search needs the table sorted by path. lower_bound gives the first entry not less
  // than the key, possibly a different path, hence the equality test.
  const auto found =
      std::lower_bound(assets.begin(), assets.end(), path,
                       [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  return found != assets.end() && found->path == path ? &*found : nullptr;
}

std::string decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // size goes in as the buffer's capacity and comes back as the bytes written, so a short result
  // is caught as well as a failed one.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                              reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                                              &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    throw std::runtime_error("embedded asset " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoding is a single pass: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" gives "%41" and
    // is not decoded again.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string resolveAssetPath(std::string_view requestPath) {
  // "/library/" becomes "library", then tries "library", "library.html" and "library/index.html".
  // The slash goes before decoding, so a final "%2F" is not removed here.
  if (requestPath.ends_with('/')) requestPath.remove_suffix(1);
  std::string path = percentDecode(requestPath);
  if (path.empty()) return "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (findAsset(candidate) != nullptr) return candidate;
  }
  return "index.html";
}

AssetResponse serveAsset(std::string_view requestPath, const std::string& contentSecurityPolicy) {
  AssetResponse response;
  response.assetPath = resolveAssetPath(requestPath);
  const EmbeddedAsset* asset = findAsset(response.assetPath);
  if (asset == nullptr) throw std::runtime_error("the interface build has no index.html");
  response.body = decompress(*asset);
  response.mimeType = mimeTypeFor(response.assetPath, response.body);
  if (response.mimeType.starts_with("text/html")) response.contentSecurityPolicy = contentSecurityPolicy;
  return response;
}

}  // namespace quorvel::assets
