// The content policy text: directive order, separators, and the sources each shell and cloud setting give.
#include "shell/assets/content_policy.h"

#include <gtest/gtest.h>

#include "shell/assets/shell_config.h"

namespace quorvel::assets {
namespace {

// Compares policy text and source lists exactly, then puts plugin commands and addresses to two
// yes-or-no checks. The whole policy is built from two groups of shell sources and the API
// address; the second test looks only at the sources derived from that address. The tests share no
// state, so their order does not matter.
TEST(ContentPolicy, DesktopShellPolicyIsTheSixDirectivesInOrder) {
  const std::string policy =
      buildContentSecurityPolicy({{"ipc:", "ipc://localhost"}, {"quorvel:", "quorvel://localhost"}},
                                 "https://api.quorvel.com/desktop/v1");
  // The first source group lands in connect-src, the second in img-src. The API address keeps only
  // its origin, without /desktop/v1, and gains a wildcard for subdomains.
  EXPECT_EQ(policy,
            "default-src 'self'; "
            "connect-src 'self' ipc: ipc://localhost https://api.quorvel.com https://*.api.quorvel.com "
            "http://localhost:3000; "
            "img-src 'self' quorvel: quorvel://localhost data:; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "worker-src 'self' blob:");
}

TEST(ContentPolicy, CloudSourcesFollowTheApiOrigin) {
  struct Case {
    const char* name;
    const char* apiUrl;
    std::vector<std::string> expected;
  };
  // A port stays unless it is the default: 3000 is kept, 443 under https is dropped. A rejected
  // address leaves just the local source; a semicolon ends a policy directive, so accepting one
  // would let script-src * start another.
  const Case cases[] = {
      {"development server",
       "http://localhost:3000/api/v1",
       {"https://localhost:3000", "https://*.localhost:3000", "http://localhost:3000"}},
      {"upper case host, default https port",
       "HTTPS://Cloud.Example.COM:443/api",
       {"https://cloud.example.com", "https://*.cloud.example.com", "http://localhost:3000"}},
      {"user info is not part of the origin",
       "https://user:pw@cloud.example.com/api",
       {"https://cloud.example.com", "https://*.cloud.example.com", "http://localhost:3000"}},
      {"not configured", "", {"http://localhost:3000"}},
      {"not http", "ftp://cloud.example.com", {"http://localhost:3000"}},
      {"characters that would split a source",
       "https://evil.example.com;script-src *",
       {"http://localhost:3000"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloudConnectSources(c.apiUrl), c.expected) << c.name;
  }
}

TEST(PluginGrants, OnlyTheGrantedShellCommandsPass) {
  for (const char* granted : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                              "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}) {
    EXPECT_TRUE(shell::isPluginCommandGranted(granted)) << granted;
  }
  // Names must match in full and in letter case: save is granted, SAVE is not.
  for (const char* refused :
       {"plugin:dialog|SAVE", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:opener|open_path",
        "plugin:fs|read_file", "plugin:dialog|OPEN", "plugin:sql|execute"}) {
    EXPECT_FALSE(shell::isPluginCommandGranted(refused)) << refused;
  }
}

TEST(PluginGrants, OpenerScopeIsMailTelephoneAndWeb) {
  for (const char* allowed : {"https://quorvel.com/pricing", "http://localhost:3000/x", "mailto:a@b.c",
                              "tel:+1555", "HTTPS://QUORVEL.COM"}) {
    EXPECT_TRUE(shell::isUrlInOpenerScope(allowed)) << allowed;
  }
  // Upper-case HTTPS passes above, but a leading space or a bare "https:" with nothing after it is
  // refused.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "smb://host/share",
                              "https:", "quorvel://localhost/", "", " https://x"}) {
    EXPECT_FALSE(shell::isUrlInOpenerScope(refused)) << refused;
  }
}

}  // namespace
}  // namespace quorvel::assets
