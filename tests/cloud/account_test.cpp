// Device sign-in calls, the account and the token store: the status poll stores an approved token itself
// and hands back the answer without it, and the credential store is the real Secret Service when one runs.
#include "app/cloud/account.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/cloud/token_store.h"
#include "shell/secrets/libsecret_store.h"
#include "shell/secrets/memory_secret_store.h"
#include "tests/fakecloud/fake_cloud.h"

namespace quorvel::cloud {
namespace {

using fakecloud::AuthScript;
using fakecloud::FakeCloud;

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() { config = {cloud.origin(), cloud.apiUrl()}; }
  FakeCloud cloud;
  CloudConfig config;
  secrets::MemorySecretStore store;
};

TEST(DescribeDeviceTest, NamesTheComputerFromTheUserAgent) {
  struct Case {
    const char* userAgent;
    const char* platform;
    const char* deviceName;
    const char* sentPlatform;
  };
  const Case cases[] = {
      {"Mozilla/5.0 (windows NT 10.0; Win64; x64)", "Win32", "Windows PC", "windows"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "MacIntel", "Mac", "macos"},
      {"Something MAC OS here", "", "Mac", "macos"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Linux x86_64", "Quorvel Desktop",
       "Linux x86_64"},
      {"", "", "Quorvel Desktop", "desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userAgent);
    const DeviceDescription device = describeDevice(c.userAgent, c.platform);
    EXPECT_EQ(device.deviceName, c.deviceName);
    EXPECT_EQ(device.platform, c.sentPlatform);
  }
}

TEST_F(AccountTest, ApprovalStoresTheTokenAndHandsBackTheAnswerWithoutIt) {
  AuthScript script;
  script.approveAfterPolls = 2;
  cloud.setAuth(script);

  const Json start = startDeviceAuthorization(config, "Quorvel Desktop", "Linux x86_64");
  EXPECT_EQ(Json::parse(cloud.requests("/desktop/auth/start").at(0).body),
            (Json{{"deviceName", "Quorvel Desktop"}, {"platform", "Linux x86_64"}}));
  const std::string deviceCode = start.at("deviceCode");

  const Json waiting = completeDeviceAuthorization(config, store, deviceCode);
  EXPECT_EQ(waiting.at("status"), "authorization_pending");
  EXPECT_FALSE(loadAccessToken(store).has_value());

  const Json approved = completeDeviceAuthorization(config, store, deviceCode);
  EXPECT_EQ(approved.at("status"), "approved");
  EXPECT_FALSE(approved.contains("accessToken"));
  EXPECT_EQ(approved.dump().find(script.accessToken), std::string::npos);
  EXPECT_EQ(approved.at("account").at("user").at("email"), "researcher@example.org");
  EXPECT_EQ(loadAccessToken(store), script.accessToken);

  // The device code "device-code/1 +&=" only matches when it was percent-encoded as a URI component.
  EXPECT_EQ(cloud.requests("/desktop/auth/status").at(0).query, "device_code=device-code%2F1%20%2B%26%3D");
  EXPECT_FALSE(cloud.requests("/desktop/auth/status").at(0).hasHeader("authorization"));

  EXPECT_EQ(getDesktopAccount(config, *loadAccessToken(store)).at("entitlement").at("plan"), "premium");
  revokeDesktopToken(config, *loadAccessToken(store));
  EXPECT_FALSE(cloud.requests("/desktop/auth/revoke").at(0).hasHeader("content-type"));
  try {
    getDesktopAccount(config, *loadAccessToken(store));
    ADD_FAILURE() << "a revoked token was accepted";
  } catch (const AppError& error) {
    EXPECT_EQ(error.name(), "CloudRequestError");
    EXPECT_EQ(error.status(), 401);
  }
}

TEST_F(AccountTest, DeniedExpiredAndPendingStoreNothing) {
  for (const char* outcome : {"denied", "expired", "pending"}) {
    SCOPED_TRACE(outcome);
    AuthScript script;
    script.outcome = outcome;
    cloud.setAuth(script);
    const Json answer = completeDeviceAuthorization(config, store, script.deviceCode);
    EXPECT_EQ(answer.at("status"), std::string(outcome) == "pending" ? "authorization_pending" : outcome);
    EXPECT_FALSE(loadAccessToken(store).has_value());
  }
  // An approval without a token is a failure, not a sign-in.
  cloud.respond("GET", "/desktop/auth/status",
                fakecloud::CannedResponse::json(200, {{"status", "approved"}}, 1));
  EXPECT_THROW(completeDeviceAuthorization(config, store, "any"), BareError);
  EXPECT_FALSE(loadAccessToken(store).has_value());
}

// The private bus scripts/run-tests starts, or nothing when run any other way. The test clears the stored
// token, so on a desktop's own bus it would sign the developer out.
std::string privateTestBus() {
  const char* expected = std::getenv("QUORVEL_TEST_SESSION_BUS");
  const char* actual = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (expected == nullptr || actual == nullptr || *expected == '\0' || std::string_view(expected) != actual) {
    return {};
  }
  return expected;
}

TEST(TokenStoreTest, KeepsOneTokenInTheSystemCredentialStore) {
  if (privateTestBus().empty()) {
    GTEST_SKIP() << "refusing to touch this session's credential store: run through scripts/run-tests, "
                    "which starts a private session bus and keyring";
  }
  secrets::LibsecretStore keyring;
  // Inside run-tests a keyring was started for this run, so an unreachable one is a failure.
  ASSERT_NO_THROW(clearAccessToken(keyring)) << "the private keyring of this run is not reachable";
  EXPECT_FALSE(loadAccessToken(keyring).has_value());
  saveAccessToken(keyring, "first-token");
  saveAccessToken(keyring, "second-token");
  EXPECT_EQ(loadAccessToken(keyring), "second-token");
  EXPECT_EQ(keyring.read(kAccessTokenEntry), "second-token");

  EXPECT_TRUE(migrateAccessToken(keyring, "token-from-web-storage"));
  EXPECT_EQ(loadAccessToken(keyring), "second-token") << "a stored token wins over the web storage copy";
  clearAccessToken(keyring);
  EXPECT_FALSE(loadAccessToken(keyring).has_value());
  EXPECT_FALSE(migrateAccessToken(keyring, ""));
  EXPECT_TRUE(migrateAccessToken(keyring, "token-from-web-storage"));
  EXPECT_EQ(loadAccessToken(keyring), "token-from-web-storage");
  clearAccessToken(keyring);
  clearAccessToken(keyring);  // clearing twice is fine
}

}  // namespace
}  // namespace quorvel::cloud
