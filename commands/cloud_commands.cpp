// Cloud commands: configuration, health, device sign-in and the account. The access token stays in the
// core: sign-in stores it, account calls read it from the credential store, and no answer to the interface
// ever contains it (has_access_token tells whether one is stored).
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "app/cloud/abort_registry.h"
#include "app/cloud/account.h"
#include "app/cloud/cloud_config.h"
#include "app/cloud/token_store.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"

namespace quorvel::commands {
namespace {

using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using nlohmann::json;

constexpr const char* kFailurePrefix = "Quorvel Cloud task failed: ";

// Every cloud command takes an optional `requestId`; cancel_cloud_request with the same id abandons it.
const ArgSpec kRequestId{"requestId", ArgType::String, false};

// Registers the call under its request id, when it has one, for the length of the handler.
class CancellableCall {
 public:
  CancellableCall(cloud::AbortRegistry& registry, const json& args) {
    const json& requestId = args.value("requestId", json());
    if (requestId.is_string()) run_.emplace(registry, requestId.get<std::string>());
  }
  std::shared_ptr<cloud::AbortSignal> signal() const { return run_ ? run_->signal() : nullptr; }

 private:
  std::optional<cloud::RegisteredRun> run_;
};

}  // namespace

void registerCloudCommands(bridge::CommandTable& table, AppContext& context) {
  SecretStore& secrets = context.secrets;
  auto requests = std::make_shared<cloud::AbortRegistry>();

  table.add({"read_cloud_config",
             {},
             [](const json&) {
               const cloud::CloudConfig config = cloud::activeCloudConfig();
               return CommandOutput::json(
                   {{"webAppUrl", config.webAppUrl}, {"configured", !config.cloudApiUrl.empty()}});
             },
             kFailurePrefix});
  table.add({"check_cloud_health",
             {ArgSpec{"timeoutMs", ArgType::Integer, false}, kRequestId},
             [requests](const json& args) {
               const json& timeout = args.value("timeoutMs", json());
               // The health check answers within its time-out (4 s unless asked), never later than a minute.
               const auto ms = timeout.is_number()
                                   ? std::clamp<std::int64_t>(timeout.get<std::int64_t>(), 0, 60'000)
                                   : 4000;
               const CancellableCall call(*requests, args);
               return CommandOutput::json(cloud::checkCloudHealth(
                   cloud::activeCloudConfig(), std::chrono::milliseconds(ms), call.signal()));
             },
             kFailurePrefix});
  table.add({"describe_device",
             {ArgSpec{"userAgent"}, ArgSpec{"platform"}},
             [](const json& args) {
               const auto device = cloud::describeDevice(text(args, "userAgent"), text(args, "platform"));
               return CommandOutput::json({{"deviceName", device.deviceName}, {"platform", device.platform}});
             },
             kFailurePrefix});
  table.add({"start_device_authorization",
             {ArgSpec{"deviceName"}, ArgSpec{"platform"}, kRequestId},
             [requests](const json& args) {
               const CancellableCall call(*requests, args);
               return CommandOutput::json(
                   cloud::startDeviceAuthorization(cloud::activeCloudConfig(), text(args, "deviceName"),
                                                   text(args, "platform"), call.signal()));
             },
             kFailurePrefix});
  // On "approved" the token goes straight to the credential store; the answer comes back without it.
  table.add({"get_device_authorization_status",
             {ArgSpec{"deviceCode"}, kRequestId},
             [&secrets, requests](const json& args) {
               const CancellableCall call(*requests, args);
               return CommandOutput::json(cloud::completeDeviceAuthorization(
                   cloud::activeCloudConfig(), secrets, text(args, "deviceCode"), call.signal()));
             },
             kFailurePrefix});
  table.add({"get_desktop_account",
             {kRequestId},
             [&secrets, requests](const json& args) {
               const CancellableCall call(*requests, args);
               const std::string token = cloud::loadAccessToken(secrets).value_or("");
               return CommandOutput::json(
                   cloud::getDesktopAccount(cloud::activeCloudConfig(), token, call.signal()));
             },
             kFailurePrefix});
  table.add({"cancel_cloud_request",
             {ArgSpec{"requestId"}},
             [requests](const json& args) {
               return CommandOutput::json(requests->cancel(text(args, "requestId")));
             },
             kFailurePrefix});
  // Revokes the stored token at the cloud; does nothing when none is stored. Clearing it is a separate call
  // so that a failed revoke never keeps the researcher signed in.
  table.add({"revoke_desktop_token",
             {kRequestId},
             [&secrets, requests](const json& args) {
               const CancellableCall call(*requests, args);
               if (const auto token = cloud::loadAccessToken(secrets)) {
                 cloud::revokeDesktopToken(cloud::activeCloudConfig(), *token, call.signal());
               }
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add(
      {"has_access_token",
       {},
       [&secrets](const json&) { return CommandOutput::json(cloud::loadAccessToken(secrets).has_value()); },
       kFailurePrefix});
  table.add({"clear_access_token",
             {},
             [&secrets](const json&) {
               cloud::clearAccessToken(secrets);
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  // The one-time move of a token left in the web view's storage by an older version; the interface deletes
  // its copy after this call. Answers whether a token is stored now.
  table.add({"migrate_access_token",
             {ArgSpec{"token"}},
             [&secrets](const json& args) {
               return CommandOutput::json(cloud::migrateAccessToken(secrets, text(args, "token")));
             },
             kFailurePrefix});
}

}  // namespace quorvel::commands
