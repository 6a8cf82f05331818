// The content-security policy the shells send with the interface page: six directives in a fixed order,
// with each shell's own origins for its IPC channel and its asset protocol, and the cloud service's origins.
// connect-src also allows the page's own origin, where the rendering library's data files are fetched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::assets {

struct ShellOrigins {
  std::vector<std::string> ipc;    // where the page sends calls, e.g. {"ipc:", "ipc://localhost"}
  std::vector<std::string> asset;  // where the page loads shell-served files from
};

// The cloud's sources for connect-src, derived from the API base URL: its origin over https, every https
// subdomain of that origin, then the development address "http://localhost:3000". An empty or unparsable
// base gives the development address alone.
std::vector<std::string> cloudConnectSources(std::string_view cloudApiUrl);

// "default-src 'self'; connect-src ...; img-src ...; style-src ...; font-src ...; worker-src ...", joined by
// "; " with single spaces between sources and no trailing semicolon.
std::string buildContentSecurityPolicy(const ShellOrigins& origins, std::string_view cloudApiUrl);

}  // namespace quorvel::assets
