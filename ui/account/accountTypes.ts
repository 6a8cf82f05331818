// The records of device sign-in and the account as the core hands them to the Account screen. The access
// token itself never reaches the interface: the screen only learns whether one is stored.

export interface AccountCredits {
  remaining?: number | null;
  used?: number | null;
  available?: number | null;
  topup?: number | null;
}

export interface AccountRecord {
  user?: { email?: string };
  entitlement?: {
    plan?: string;
    credits?: AccountCredits | null;
    devices?: { total?: number };
    renewalAt?: string | null;
  };
}

export interface DeviceDescription {
  deviceName: string;
  platform: string;
}

// The answer of starting a device authorization, kept while its attempt runs (and after it failed).
export interface PendingAuthorization {
  deviceCode: string;
  userCode: string;
  verificationUriComplete: string;
  expiresIn: number;
  interval?: number | null;
}

// "approved", "denied" and "expired" are final; the cloud may send any other value while it waits.
export interface AuthorizationStatus {
  status: string | null;
  account?: AccountRecord;
}

export type AccountPhase = "idle" | "starting" | "waiting" | "connected" | "error";

export type CloudPage = "sign-up" | "dashboard" | "pricing";

export const CLOUD_PAGE_PATHS: Readonly<Record<CloudPage, string>> = {
  "sign-up": "/sign-up",
  dashboard: "/dashboard",
  pricing: "/pricing",
};
