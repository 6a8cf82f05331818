// The MIME type of a served asset, from its content where the bytes say it and from its extension otherwise.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::assets {

// Text types carry "; charset=utf-8". Unknown content with an unknown extension is
// "application/octet-stream".
std::string mimeTypeFor(std::string_view path, std::string_view content);

}  // namespace quorvel::assets
