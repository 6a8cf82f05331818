/*
 * Resolves the cloud's two base URLs from settings and holds the configuration the process uses.
 * Each value passes through resolveValue, the web address first because the API address may be
 * derived from it. The installed configuration sits in `active` behind a mutex, and readers
 * receive copies.
 */
#include "app/cloud/cloud_config.h"

#include <mutex>
#include <optional>

#include "app/cloud/build_settings.h"
#include "app/cloud/url.h"
#include "common/errors.h"

namespace quorvel::cloud {
namespace {

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string resolveValue(std::string_view setting, std::string_view fallback) {
  std::string_view chosen = trimBlanks(setting);
  // A setting of blanks alone counts as empty. The fallback is used as given, without trimming.
  if (chosen.empty()) chosen = fallback;
  if (chosen.empty()) return {};
  std::string normalized;
  try {
    normalized = normalizeHttpUrl(chosen);
  } catch (const UrlError& error) {
    const std::string reason = error.what();
    throw AppError("Invalid " + std::string(kCloudApiUrlSetting) + (reason.empty() ? "." : ": " + reason));
  }
  // Request paths begin with "/", so a base ending in "/v1/" would otherwise give
  // "/v1//desktop/me".
  if (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  return normalized;
}

std::mutex activeMutex;
std::optional<CloudConfig> active;

}  // namespace

CloudConfig resolveCloudConfig(std::string_view webAppSetting, std::string_view cloudApiSetting,
                               std::string_view publicWebOrigin) {
  CloudConfig config;
  config.webAppUrl = resolveValue(webAppSetting, publicWebOrigin);
  const std::string apiFallback = config.webAppUrl.empty() ? std::string() : config.webAppUrl + "/api/v1";
  config.cloudApiUrl = resolveValue(cloudApiSetting, apiFallback);
  return config;
}

CloudConfig resolveBuildCloudConfig() {
  return resolveCloudConfig(build::kWebAppUrl, build::kCloudApiUrl, build::kPublicWebOrigin);
}

CloudConfig initCloudConfig() {
  // Resolved before anything is assigned, so when this throws, an earlier configuration stays in
  // place.
  CloudConfig config = resolveBuildCloudConfig();
  std::lock_guard lock(activeMutex);
  active = config;
  return config;
}

void overrideCloudConfig(CloudConfig config) {
  std::lock_guard lock(activeMutex);
  active = std::move(config);
}

CloudConfig activeCloudConfig() {
  {
    std::lock_guard lock(activeMutex);
    if (active) return *active;
  }
  return resolveBuildCloudConfig();
}

}  // namespace quorvel::cloud
