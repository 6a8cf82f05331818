#include "shell/assets/content_policy.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quorvel::assets {
namespace {

constexpr std::string_view kCloudDevelopmentAddress = "http://localhost:3000";

std::string joinSources(std::string_view directive, const std::vector<std::string>& sources) {
  std::string out(directive);
  for (const auto& source : sources) out += " " + source;
  return out;
}

// "host[:port]" of an absolute http(s) URL, lower-cased; empty when the text is not one.
std::string authorityOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string name(url.substr(0, scheme));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name != "http" && name != "https") return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string authority(rest);
  std::transform(authority.begin(), authority.end(), authority.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const bool clean =
      !authority.empty() && std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
      });
  if (!clean) return {};
  // The https form is what the policy lists, so the https default port is the one to drop.
  if (authority.ends_with(":443")) authority.resize(authority.size() - 4);
  return authority;
}

}  // namespace

std::vector<std::string> cloudConnectSources(std::string_view cloudApiUrl) {
  std::vector<std::string> sources;
  const std::string authority = authorityOf(cloudApiUrl);
  if (!authority.empty()) {
    sources.push_back("https://" + authority);
    sources.push_back("https://*." + authority);
  }
  sources.emplace_back(kCloudDevelopmentAddress);
  return sources;
}

std::string buildContentSecurityPolicy(const ShellOrigins& origins, std::string_view cloudApiUrl) {
  // 'self': the rendering library fetches its CMaps, standard fonts and decoders from the interface's own
  // assets when a document needs them.
  std::vector<std::string> connect{"'self'"};
  connect.insert(connect.end(), origins.ipc.begin(), origins.ipc.end());
  for (auto& source : cloudConnectSources(cloudApiUrl)) connect.push_back(std::move(source));

  std::vector<std::string> images{"'self'"};
  images.insert(images.end(), origins.asset.begin(), origins.asset.end());
  images.emplace_back("data:");

  const std::string directives[] = {
      joinSources("default-src", {"'self'"}),
      joinSources("connect-src", connect),
      joinSources("img-src", images),
      joinSources("style-src", {"'self'", "'unsafe-inline'"}),
      joinSources("font-src", {"'self'", "data:"}),
      joinSources("worker-src", {"'self'", "blob:"}),
  };
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

}  // namespace quorvel::assets
