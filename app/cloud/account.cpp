/*
 * Turns sign-in and account operations into requests through cloudRequest, and stores the access
 * token that an approved sign-in yields. completeDeviceAuthorization builds on
 * getDeviceAuthorizationStatus: it polls once, moves an approved token into the SecretStore and
 * strips it from the answer it returns. The functions keep no state of their own, and errors
 * thrown by cloudRequest pass through to the caller.
 */
#include "app/cloud/account.h"

#include <algorithm>
#include <cctype>

#include "app/cloud/token_store.h"
#include "app/cloud/url.h"

namespace quorvel::cloud {
namespace {

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return found != text.end();
}

// A 204 answer carries no value; it becomes JSON null, so callers get a Json either way and must
// test its type before looking up members.
Json answerOrNull(std::optional<Json> answer) {
  return answer ? std::move(*answer) : Json();
}

}  // namespace

DeviceDescription describeDevice(std::string_view userAgent, std::string_view platform) {
  if (containsIgnoringCase(userAgent, "Windows")) return {"Windows PC", "windows"};
  if (containsIgnoringCase(userAgent, "Macintosh") || containsIgnoringCase(userAgent, "Mac OS")) {
    return {"Mac", "macos"};
  }
  return {"Quorvel Desktop", platform.empty() ? "desktop" : std::string(platform)};
}

Json startDeviceAuthorization(const CloudConfig& config, const std::string& deviceName,
                              const std::string& platform, std::shared_ptr<AbortSignal> signal) {
  CloudRequestOptions options;
  options.signal = std::move(signal);
  options.method = "POST";
  options.body = Json{{"deviceName", deviceName}, {"platform", platform}};
  return answerOrNull(cloudRequest(config, "/desktop/auth/start", options));
}

Json getDeviceAuthorizationStatus(const CloudConfig& config, const std::string& deviceCode,
                                  std::shared_ptr<AbortSignal> signal) {
  CloudRequestOptions options;
  options.signal = std::move(signal);
  return answerOrNull(
      cloudRequest(config, "/desktop/auth/status?device_code=" + encodeUriComponent(deviceCode), options));
}

Json completeDeviceAuthorization(const CloudConfig& config, SecretStore& store, const std::string& deviceCode,
                                 std::shared_ptr<AbortSignal> signal) {
  Json answer = getDeviceAuthorizationStatus(config, deviceCode, std::move(signal));
  // A null answer from a 204, or any other non-object, has no members to search, so the caller
  // gets an object with a null status and can read `status` without a special case.
  if (!answer.is_object()) return Json{{"status", nullptr}};
  const auto status = answer.find("status");
  const bool approved =
      status != answer.end() && status->is_string() && status->get<std::string>() == "approved";
  if (approved) {
    const auto token = answer.find("accessToken");
    // The empty text must be refused before saving, because saveAccessToken treats an empty token
    // as a request to remove the stored one.
    if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) {
      throw BareError("Quorvel Cloud approved this Desktop without sending an access token.");
    }
    saveAccessToken(store, token->get<std::string>());
  }
  // Runs for every status, not just "approved", so a token sent with another status is not handed
  // back either. Erasing an absent key does nothing.
  answer.erase("accessToken");
  return answer;
}

Json getDesktopAccount(const CloudConfig& config, const std::string& accessToken,
                       std::shared_ptr<AbortSignal> signal) {
  CloudRequestOptions options;
  options.accessToken = accessToken;
  options.signal = std::move(signal);
  return answerOrNull(cloudRequest(config, "/desktop/me", options));
}

void revokeDesktopToken(const CloudConfig& config, const std::string& accessToken,
                        std::shared_ptr<AbortSignal> signal) {
  CloudRequestOptions options;
  options.signal = std::move(signal);
  options.method = "POST";
  options.accessToken = accessToken;
  cloudRequest(config, "/desktop/auth/revoke", options);
}

}  // namespace quorvel::cloud
