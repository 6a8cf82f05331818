// The core commands behind the Account screen, with typed results. The token stays in the core's
// credential store: these calls only tell whether one is stored, and the account calls read it there.
import { inShell, invoke } from "../bridge";
import { openUrl } from "../bridge/services";
import type { AccountPorts } from "./accountMachine";
import type { AccountRecord, AuthorizationStatus, DeviceDescription, PendingAuthorization } from "./accountTypes";

// Where an older version kept the token, in the web view's own storage.
const LEGACY_TOKEN_KEY = "quorvel.desktop.accessToken";

interface CloudConfigAnswer {
  webAppUrl: string;
  configured: boolean;
}

let cloudConfig: Promise<CloudConfigAnswer> | null = null;

// Fixed for the life of the interface, so it is read once; a failed read is tried again next time.
function readCloudConfig(): Promise<CloudConfigAnswer> {
  cloudConfig ??= invoke<CloudConfigAnswer>("read_cloud_config").catch((error: unknown) => {
    cloudConfig = null;
    throw error;
  });
  return cloudConfig;
}

export async function readWebAppUrl(): Promise<string> {
  return (await readCloudConfig()).webAppUrl;
}

function legacyToken(): string | null {
  try {
    return window.localStorage.getItem(LEGACY_TOKEN_KEY);
  } catch {
    return null;
  }
}

// Whether a token is stored; moves a token left in web storage into the credential store first, and
// removes the web-storage copy only once the core holds it. The browser preview has no credential store,
// so it never holds a token.
export async function loadAccessToken(): Promise<boolean> {
  if (!inShell) return false;
  const legacy = legacyToken();
  if (legacy !== null) {
    const stored = await invoke<boolean>("migrate_access_token", { token: legacy });
    window.localStorage.removeItem(LEGACY_TOKEN_KEY);
    return stored;
  }
  return invoke<boolean>("has_access_token");
}

// Inside a shell the opener hands the URL to the system browser; the browser preview opens a new context
// that gets neither this page as its opener nor a referrer.
export async function openExternalUrl(url: string): Promise<void> {
  if (inShell) {
    await openUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

let requestCounter = 0;

export const accountPorts: AccountPorts = {
  loadAccessToken,
  getDesktopAccount: (requestId) =>
    invoke<AccountRecord>("get_desktop_account", requestId === undefined ? {} : { requestId }),
  cancelCloudRequest: (requestId) => invoke("cancel_cloud_request", { requestId }),
  describeDevice: () =>
    invoke<DeviceDescription>("describe_device", {
      userAgent: navigator.userAgent,
      platform: navigator.platform,
    }),
  startDeviceAuthorization: (device) =>
    invoke<PendingAuthorization>("start_device_authorization", { ...device }),
  getDeviceAuthorizationStatus: (deviceCode) =>
    invoke<AuthorizationStatus>("get_device_authorization_status", { deviceCode }),
  revokeDesktopToken: () => invoke("revoke_desktop_token"),
  clearAccessToken: () => invoke("clear_access_token"),
  readWebAppUrl,
  openUrl: openExternalUrl,
  newRequestId: () => `account-check-${Date.now().toString(36)}-${++requestCounter}`,
};
