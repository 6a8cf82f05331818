// The cloud calls of device sign-in and the account, and the description of this computer sent at sign-in.
// The access token never leaves the core: completeDeviceAuthorization stores an approved token itself and
// hands back the status answer without it; the account calls read the stored token themselves.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/cloud/cloud_client.h"
#include "common/secret_store.h"

namespace quorvel::cloud {

struct DeviceDescription {
  std::string deviceName;
  std::string platform;
};

// From the web view's user agent (case-insensitive, first match wins): Windows, then Macintosh/Mac OS, else
// "Quorvel Desktop" with the web view's platform text ("desktop" when that is empty).
DeviceDescription describeDevice(std::string_view userAgent, std::string_view platform);

// POST /desktop/auth/start with {deviceName, platform}, no token: the start answer.
Json startDeviceAuthorization(const CloudConfig& config, const std::string& deviceName,
                              const std::string& platform, std::shared_ptr<AbortSignal> signal = {});

// GET /desktop/auth/status?device_code=<percent-encoded code>, no token: the status answer as sent.
Json getDeviceAuthorizationStatus(const CloudConfig& config, const std::string& deviceCode,
                                  std::shared_ptr<AbortSignal> signal = {});

// One status poll for the interface: when the answer says "approved", stores its access token (replacing
// any earlier one) and returns the answer without `accessToken`. An approval without a usable token fails
// with BareError and stores nothing.
Json completeDeviceAuthorization(const CloudConfig& config, SecretStore& store, const std::string& deviceCode,
                                 std::shared_ptr<AbortSignal> signal = {});

// GET /desktop/me with the token as bearer: the account record.
Json getDesktopAccount(const CloudConfig& config, const std::string& accessToken,
                       std::shared_ptr<AbortSignal> signal = {});

// POST /desktop/auth/revoke with the token as bearer and no body; the answer is ignored.
void revokeDesktopToken(const CloudConfig& config, const std::string& accessToken,
                        std::shared_ptr<AbortSignal> signal = {});

}  // namespace quorvel::cloud
