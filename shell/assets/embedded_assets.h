// The interface build compiled into the executable: each file Brotli-compressed under its path relative to
// the build folder ("index.html", "assets/index-<hash>.js"). The table is generated at build time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::assets {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view compressed;
  std::size_t size;  // decompressed length
};

// Sorted by path.
std::span<const EmbeddedAsset> embeddedAssets();

// The asset stored under `path` exactly, or nullptr.
const EmbeddedAsset* findAsset(std::string_view path);

// Decompresses one asset; throws std::runtime_error when the stored data is damaged.
std::string decompress(const EmbeddedAsset& asset);

}  // namespace quorvel::assets
