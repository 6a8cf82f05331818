// How the Account screen writes the account record: counts with the locale's digit grouping, "∞" for an
// unlimited (not finite) credit value, "—" where the record or its credit block is missing.
import type { AccountRecord } from "./accountTypes";

export const MISSING = "—";
export const UNLIMITED = "∞";

// The plans the screen knows; they are shown in the accent colour.
const KNOWN_PLANS = new Set(["standard", "premium", "max"]);

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function formatCredit(value: unknown, locale: string): string {
  return isFiniteNumber(value) ? new Intl.NumberFormat(locale).format(value) : UNLIMITED;
}

export interface EntitlementValues {
  plan: { label: string; known: boolean } | null;
  remaining: string;
  usage: string;
  topup: string;
  devices: string;
  // Absent when the account has no renewal date: the row is then left out.
  renews: string | null;
}

function formatRenewal(renewalAt: unknown, locale: string): string | null {
  if (typeof renewalAt !== "string" || renewalAt === "") return null;
  const date = new Date(renewalAt);
  return Number.isNaN(date.getTime()) ? MISSING : date.toLocaleDateString(locale);
}

export function entitlementValues(account: AccountRecord | null, locale: string): EntitlementValues {
  const entitlement = account?.entitlement;
  const credits = entitlement?.credits;
  const credit = (value: unknown) => (credits ? formatCredit(value, locale) : MISSING);
  const plan = typeof entitlement?.plan === "string" ? entitlement.plan : "";
  const devices = entitlement?.devices?.total;
  return {
    plan: account ? { label: plan.toUpperCase() || MISSING, known: KNOWN_PLANS.has(plan) } : null,
    remaining: credit(credits?.remaining),
    usage: credits ? `${credit(credits.used)} / ${credit(credits.available)}` : MISSING,
    topup: credit(credits?.topup),
    devices: isFiniteNumber(devices) ? String(devices) : MISSING,
    renews: formatRenewal(entitlement?.renewalAt, locale),
  };
}

// The host (with its port, when it has one) of the web application, for the small print.
export function webAppHost(webAppUrl: string): string {
  try {
    return new URL(webAppUrl).host;
  } catch {
    return "";
  }
}
