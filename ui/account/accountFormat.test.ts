// The entitlement summary's values for the account records the cloud may send.
import { describe, expect, it } from "vitest";
import { entitlementValues, webAppHost } from "./accountFormat";
import type { AccountRecord } from "./accountTypes";

const withCredits = (credits: NonNullable<AccountRecord["entitlement"]>["credits"], plan = "premium"): AccountRecord => ({
  user: { email: "researcher@example.org" },
  entitlement: { plan, credits, devices: { total: 12345 } },
});

describe("entitlementValues", () => {
  it.each([
    {
      name: "finite credits use the locale's grouping",
      account: withCredits({ remaining: 12500, used: 1500, available: 14000, topup: 0 }),
      locale: "en",
      expected: { remaining: "12,500", usage: "1,500 / 14,000", topup: "0" },
    },
    {
      name: "unlimited remaining and available credits",
      account: withCredits({ remaining: null, used: 30, available: undefined, topup: 0 }),
      locale: "en",
      expected: { remaining: "∞", usage: "30 / ∞", topup: "0" },
    },
    {
      name: "no credit block",
      account: withCredits(undefined),
      locale: "en",
      expected: { remaining: "—", usage: "—", topup: "—" },
    },
    {
      name: "no record",
      account: null,
      locale: "en",
      expected: { plan: null, remaining: "—", usage: "—", topup: "—", devices: "—", renews: null },
    },
  ])("$name", ({ account, locale, expected }) => {
    expect(entitlementValues(account, locale)).toMatchObject(expected);
  });

  it("writes the device count without grouping", () => {
    expect(entitlementValues(withCredits(undefined), "en").devices).toBe("12345");
  });

  it.each([
    { plan: "standard", label: "STANDARD", known: true },
    { plan: "premium", label: "PREMIUM", known: true },
    { plan: "max", label: "MAX", known: true },
    { plan: "enterprise", label: "ENTERPRISE", known: false },
    { plan: "Premium", label: "PREMIUM", known: false },
  ])("plan $plan is shown as $label (accent: $known)", ({ plan, label, known }) => {
    expect(entitlementValues(withCredits(undefined, plan), "en").plan).toEqual({ label, known });
  });

  it("shows the renewal date without the time, and leaves the row out without a date", () => {
    const account: AccountRecord = { entitlement: { plan: "max", renewalAt: "2030-01-31T12:00:00.000Z" } };
    expect(entitlementValues(account, "en").renews).toBe(new Date("2030-01-31T12:00:00.000Z").toLocaleDateString("en"));
    expect(entitlementValues(account, "en").renews).not.toMatch(/:/);
    expect(entitlementValues({ entitlement: { plan: "max" } }, "en").renews).toBeNull();
    expect(entitlementValues({ entitlement: { plan: "max", renewalAt: "soon" } }, "en").renews).toBe("—");
  });
});

describe("webAppHost", () => {
  it.each([
    { url: "http://localhost:3000", host: "localhost:3000" },
    { url: "https://cloud.example/app", host: "cloud.example" },
    { url: "", host: "" },
  ])("$url → $host", ({ url, host }) => {
    expect(webAppHost(url)).toBe(host);
  });
});
