// The little URL handling the cloud client needs: parsing and normalising an absolute http(s) URL the way
// the interface's URL parser serialises it, and percent-encoding a query value.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::cloud {

// Why a URL was refused; the reason is the text after "Invalid <setting>: ".
class UrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses an absolute URL and returns its normalised text: scheme and host in lower case, the scheme's
// default port dropped, "." and ".." path segments resolved, an empty path written as "/", characters that
// may not appear in a path or query percent-encoded. Throws UrlError("Invalid URL") when the text is not an
// absolute URL, and UrlError("Cloud API URL must use http or https.") for any other scheme.
std::string normalizeHttpUrl(std::string_view text);

// Whether `text` is an http(s) URL whose host is this machine (localhost, 127.0.0.0/8 or [::1]): the only
// place a development stand-in for the cloud may live. False for anything that does not parse.
bool isLoopbackHttpUrl(std::string_view text);

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ! ~ * ' ( ), as encodeURIComponent does for UTF-8.
std::string encodeUriComponent(std::string_view text);

}  // namespace quorvel::cloud
