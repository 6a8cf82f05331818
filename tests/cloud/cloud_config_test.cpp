// Resolution of the two cloud settings: trimming, fallbacks, normalisation, and the configuration error
// that stops the program at start.
#include "app/cloud/cloud_config.h"

#include <gtest/gtest.h>

#include "app/cloud/url.h"
#include "common/errors.h"

namespace quorvel::cloud {
namespace {

// Feeds literal settings to resolveCloudConfig, in the order web app value, API value, public
// origin, and compares both resulting URLs or the exact error text. A blank web value takes the
// public origin, and a blank API value is then built from the resulting web URL plus /api/v1, so
// the second fallback depends on the first. The table cases pass everything in as arguments; one
// further test goes through resolveBuildCloudConfig to pin the values built into the program.
TEST(CloudConfigTest, ResolvesAndNormalisesTheSettings) {
  struct Case {
    const char* name;
    const char* web;
    const char* api;
    const char* publicOrigin;
    const char* webAppUrl;
    const char* cloudApiUrl;
  };
  const Case cases[] = {
      {"blanks and one trailing slash", "  http://localhost:3000/ \n", "\thttp://localhost:3000/api/v1/ ",
       "https://quorvel.com", "http://localhost:3000", "http://localhost:3000/api/v1"},
      {"only one trailing slash goes", "https://quorvel.com//", "https://api.quorvel.com/v1//", "",
       "https://quorvel.com/", "https://api.quorvel.com/v1/"},
      {"scheme and host in lower case, default port dropped", "HTTPS://Quorvel.COM:443",
       "HTTP://API.Quorvel.com:80/V1", "", "https://quorvel.com", "http://api.quorvel.com/V1"},
      {"empty API setting falls back to the web app", "http://127.0.0.1:3000/", "  ", "",
       "http://127.0.0.1:3000", "http://127.0.0.1:3000/api/v1"},
      {"empty web setting falls back to the public origin", "", "", "https://quorvel.com",
       "https://quorvel.com", "https://quorvel.com/api/v1"},
      {"nothing anywhere: not configured", "", "", "", "", ""},
      {"dot segments resolved", "http://host/a/./b/../c/", "", "", "http://host/a/c",
       "http://host/a/c/api/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CloudConfig config = resolveCloudConfig(c.web, c.api, c.publicOrigin);
    EXPECT_EQ(config.webAppUrl, c.webAppUrl);
    EXPECT_EQ(config.cloudApiUrl, c.cloudApiUrl);
  }
}

TEST(CloudConfigTest, AnInvalidValueNamesTheCloudApiSetting) {
  struct Case {
    const char* name;
    const char* web;
    const char* api;
    const char* message;
  };
  const Case cases[] = {
      {"ftp API URL", "", "ftp://files.example.com",
       "Invalid QUORVEL_CLOUD_API_URL: Cloud API URL must use http or https."},
      {"host and port without scheme", "", "localhost:3000",
       "Invalid QUORVEL_CLOUD_API_URL: Cloud API URL must use http or https."},
      {"web URL with another scheme", "file:///tmp/app", "http://localhost:3000/api/v1",
       "Invalid QUORVEL_CLOUD_API_URL: Cloud API URL must use http or https."},
      {"not a URL", "", "not a url", "Invalid QUORVEL_CLOUD_API_URL: Invalid URL"},
      {"no host", "", "http://", "Invalid QUORVEL_CLOUD_API_URL: Invalid URL"},
      {"port out of range", "", "http://localhost:70000", "Invalid QUORVEL_CLOUD_API_URL: Invalid URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      resolveCloudConfig(c.web, c.api, "");
      ADD_FAILURE() << "accepted";
    } catch (const AppError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(CloudConfigTest, ABuildWithoutItsOwnSettingsReachesThePublicCloudOverHttps) {
  if (!QUORVEL_CLOUD_SETTINGS_ARE_DEFAULT) GTEST_SKIP() << "this build sets its own cloud URLs";
  const CloudConfig config = resolveBuildCloudConfig();
  EXPECT_EQ(config.webAppUrl, "https://quorvel.com");
  EXPECT_EQ(config.cloudApiUrl, "https://quorvel.com/api/v1");
}

// A development stand-in may only be on this machine: the desktop program accepts nothing else on its
// command line, so a launcher cannot point it (and the token it sends) at another host.
TEST(CloudConfigTest, OnlyThisMachineCountsAsLoopback) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost:3000/api/v1", true},   {"HTTP://LOCALHOST/api", true},
      {"http://127.0.0.1:8080/api/v1", true},   {"https://127.1.2.3/api", true},
      {"http://[::1]:3000/api/v1", true},       {"http://127.evil.example/api", false},
      {"http://127.0.0.1.evil.example/", false}, {"http://localhost.evil.example/", false},
      {"http://user@localhost:3000/", false},   {"https://quorvel.com/api/v1", false},
      {"http://127.0.0.256/", false},           {"http://128.0.0.1/", false},
      {"ftp://localhost/", false},              {"localhost:3000", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLoopbackHttpUrl(c.url), c.loopback) << c.url;
  }
}

}  // namespace
}  // namespace quorvel::cloud
