// Where Quorvel Cloud lives: the web application's origin and the API base, resolved from two build-time
// settings. Both are absolute http(s) URLs without a trailing "/", or empty when the cloud is not configured.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::cloud {

struct CloudConfig {
  std::string webAppUrl;
  std::string cloudApiUrl;
};

// The setting named in every configuration error, whichever of the two values failed.
inline constexpr std::string_view kCloudApiUrlSetting = "QUORVEL_CLOUD_API_URL";

// Resolves the two settings: each is trimmed; an empty web-app setting falls back to `publicWebOrigin`, an
// empty API setting to the resolved web-app URL plus "/api/v1". Each non-empty value must parse as an http
// or https URL and is normalised (lower-case scheme and host, default port dropped, empty path "/") before
// one trailing "/" is removed. Throws AppError "Invalid QUORVEL_CLOUD_API_URL: <reason>" otherwise.
CloudConfig resolveCloudConfig(std::string_view webAppSetting, std::string_view cloudApiSetting,
                               std::string_view publicWebOrigin);

// The configuration compiled into this build (CMake cache variables QUORVEL_WEB_APP_URL,
// QUORVEL_CLOUD_API_URL and QUORVEL_PUBLIC_WEB_ORIGIN), resolved on every call.
CloudConfig resolveBuildCloudConfig();

// Called by every shell once at start, before it serves the interface: resolves the compiled-in settings
// and makes them the configuration of this process. Throws the AppError of resolveCloudConfig, whose
// message the shell prints before it exits without a window.
CloudConfig initCloudConfig();

// Replaces the process's configuration (a test shell pointing the client at a local fake service).
void overrideCloudConfig(CloudConfig config);

// The configuration of this process: the one installed by initCloudConfig or overrideCloudConfig, else the
// compiled-in one. Safe to call from any thread.
CloudConfig activeCloudConfig();

}  // namespace quorvel::cloud
