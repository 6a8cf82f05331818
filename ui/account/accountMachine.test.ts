// The account logic under fake timers: poll timing and deadline, final and unknown statuses, abandonment,
// the account check on opening and its 401, refresh, disconnect and the cloud pages.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge/client";
import {
  ACCOUNT_NOTICES,
  AccountMachine,
  cloudPageUrl,
  type AccountPorts,
  type AccountState,
} from "./accountMachine";
import type { AccountRecord, AuthorizationStatus, PendingAuthorization } from "./accountTypes";
import type { NoticeKind } from "../shell/notice";

const ACCOUNT: AccountRecord = {
  user: { email: "researcher@example.org" },
  entitlement: { plan: "premium", credits: { remaining: 5, used: 1, available: 6, topup: 0 } },
};

const unauthorized = () => new BridgeError("CloudRequestError", "Desktop token is invalid or revoked.", 401);
const offline = () =>
  new BridgeError(
    "CloudOfflineError",
    "Unable to reach Quorvel Cloud. Your local Library remains available. Check your connection or VPN, then retry.",
  );

function pendingAnswer(change: Partial<PendingAuthorization> = {}): PendingAuthorization {
  return {
    deviceCode: "device-1",
    userCode: "QRVL-2024",
    verificationUriComplete: "https://cloud.example/desktop/approve?code=QRVL-2024",
    expiresIn: 600,
    interval: 5,
    ...change,
  };
}

// A machine over fake ports. Status polls answer from `statuses` in turn (the last one repeats) and record
// the fake clock's time since the connect began.
function setup(options: { statuses?: AuthorizationStatus[]; start?: PendingAuthorization; tokenStored?: boolean } = {}) {
  const statuses = options.statuses ?? [{ status: "authorization_pending" }];
  const began = Date.now();
  const pollTimes: number[] = [];
  const notices: string[] = [];
  const kinds: NoticeKind[] = [];
  const connections: boolean[] = [];
  const states: AccountState[] = [];
  let requestIds = 0;
  const ports = {
    loadAccessToken: vi.fn(async () => options.tokenStored ?? false),
    getDesktopAccount: vi.fn(async (_requestId?: string): Promise<AccountRecord> => ACCOUNT),
    cancelCloudRequest: vi.fn(async (_requestId: string): Promise<unknown> => true),
    describeDevice: vi.fn(async () => ({ deviceName: "Quorvel Desktop", platform: "Linux x86_64" })),
    startDeviceAuthorization: vi.fn(async () => options.start ?? pendingAnswer()),
    getDeviceAuthorizationStatus: vi.fn(async (): Promise<AuthorizationStatus> => {
      pollTimes.push(Date.now() - began);
      return statuses[Math.min(pollTimes.length, statuses.length) - 1]!;
    }),
    revokeDesktopToken: vi.fn(async (): Promise<unknown> => null),
    clearAccessToken: vi.fn(async (): Promise<unknown> => null),
    readWebAppUrl: vi.fn(async () => "https://cloud.example"),
    openUrl: vi.fn(async (_url: string): Promise<unknown> => null),
    newRequestId: () => `check-${++requestIds}`,
  } satisfies AccountPorts;
  const machine = new AccountMachine(ports, {
    onChange: (state) => states.push(state),
    onNotice: (text, kind) => {
      notices.push(text);
      kinds.push(kind);
    },
    onConnectionChanged: (connected) => connections.push(connected),
  });
  return { machine, ports, pollTimes, notices, kinds, connections, states };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("device sign-in", () => {
  it.each([
    { interval: 0 as number | null | undefined },
    { interval: 1 },
    { interval: null },
    { interval: undefined },
    { interval: Number.NaN },
  ])("waits at least 2 seconds before each poll (interval $interval)", async ({ interval }) => {
    const { machine, pollTimes } = setup({ start: pendingAnswer({ interval }) });
    void machine.connect();
    await vi.advanceTimersByTimeAsync(1999);
    expect(pollTimes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(pollTimes).toEqual([2000]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(pollTimes).toEqual([2000, 4000]);
    machine.dispose();
  });

  it.each([
    { name: "the usual pending status", statuses: [{ status: "authorization_pending" }] },
    { name: "statuses it does not know", statuses: [{ status: "slow_down" }, { status: "Approved" }, { status: null }] },
  ])("polls at about 5, 10 and 15 s for a 12 s code, then expires ($name)", async ({ statuses }) => {
    const { machine, pollTimes, notices, states } = setup({
      statuses,
      start: pendingAnswer({ interval: 5, expiresIn: 12 }),
    });
    const run = machine.connect();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(pollTimes).toEqual([5000, 10_000]);
    expect(notices).toEqual([]);
    expect(machine.snapshot.phase).toBe("waiting");
    await vi.advanceTimersByTimeAsync(60_000);
    await run;
    expect(pollTimes).toEqual([5000, 10_000, 15_000]);
    expect(notices).toEqual([ACCOUNT_NOTICES.expired]);
    expect(machine.snapshot.phase).toBe("error");
    // The dead code leaves the screen with its expiry.
    expect(machine.snapshot).toMatchObject({ pending: null, expiresAt: null });
    expect(states.map((state) => state.phase)).toEqual(["starting", "waiting", "error"]);
  });

  it("counts the expiry from the moment the approval page has been opened", async () => {
    const { machine, ports, pollTimes, notices } = setup({ start: pendingAnswer({ interval: 5, expiresIn: 6 }) });
    ports.openUrl.mockImplementation(() => new Promise((resolve) => setTimeout(() => resolve(null), 3000)));
    void machine.connect();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pollTimes).toEqual([8000, 13_000]);
    expect(notices).toEqual([ACCOUNT_NOTICES.expired]);
  });

  it("stores an approval, reports connected and checks the new token", async () => {
    const approvedAccount: AccountRecord = { user: { email: "approved@example.org" } };
    const { machine, ports, notices, connections } = setup({
      statuses: [{ status: "authorization_pending" }, { status: "approved", account: approvedAccount }],
    });
    let finishCheck: (account: AccountRecord) => void = () => undefined;
    ports.getDesktopAccount.mockImplementation(() => new Promise((resolve) => (finishCheck = resolve)));
    void machine.connect();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ports.startDeviceAuthorization).toHaveBeenCalledWith({ deviceName: "Quorvel Desktop", platform: "Linux x86_64" });
    expect(ports.openUrl).toHaveBeenCalledWith("https://cloud.example/desktop/approve?code=QRVL-2024");
    expect(ports.getDeviceAuthorizationStatus).toHaveBeenCalledTimes(2);
    expect(ports.getDeviceAuthorizationStatus).toHaveBeenCalledWith("device-1");
    expect(notices).toEqual([ACCOUNT_NOTICES.connected]);
    expect(connections).toEqual([true]);
    // The check of the new token runs with the approval's record on screen.
    expect(machine.snapshot).toMatchObject({ tokenHeld: true, pending: null, phase: "starting", account: approvedAccount });
    expect(ports.getDesktopAccount).toHaveBeenCalledWith("check-1");
    finishCheck(ACCOUNT);
    await vi.advanceTimersByTimeAsync(0);
    expect(machine.snapshot).toMatchObject({ phase: "connected", account: ACCOUNT });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ports.getDeviceAuthorizationStatus).toHaveBeenCalledTimes(2);
  });

  it.each([
    { status: "denied", notice: ACCOUNT_NOTICES.denied },
    { status: "expired", notice: ACCOUNT_NOTICES.expired },
  ])("ends on $status with its notice and drops the dead user code", async ({ status, notice }) => {
    const { machine, pollTimes, notices, kinds, connections } = setup({ statuses: [{ status }] });
    void machine.connect();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pollTimes).toEqual([5000]);
    expect(notices).toEqual([notice]);
    expect(kinds).toEqual(["error"]);
    expect(connections).toEqual([]);
    expect(machine.snapshot).toMatchObject({ phase: "error", tokenHeld: false, pending: null, expiresAt: null });
  });

  it("stops polling after the current wait when the screen closes, without a notice", async () => {
    const { machine, pollTimes, notices, connections } = setup();
    void machine.connect();
    await vi.advanceTimersByTimeAsync(7000);
    expect(pollTimes).toEqual([5000]);
    machine.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pollTimes).toEqual([5000]);
    expect(notices).toEqual([]);
    expect(connections).toEqual([]);
  });

  it("acts on an approval whose poll was already sent when the screen closed", async () => {
    const { machine, ports, notices, connections } = setup({ statuses: [{ status: "approved", account: ACCOUNT }] });
    let answer: (status: AuthorizationStatus) => void = () => undefined;
    ports.getDeviceAuthorizationStatus.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    void machine.connect();
    await vi.advanceTimersByTimeAsync(5000);
    machine.dispose();
    answer({ status: "approved", account: ACCOUNT });
    await vi.advanceTimersByTimeAsync(0);
    expect(connections).toEqual([true]);
    expect(notices).toEqual([ACCOUNT_NOTICES.connected]);
    // No account check is started for a screen that is gone.
    expect(ports.getDesktopAccount).not.toHaveBeenCalled();
  });

  it("does not open the browser for an attempt abandoned while it started", async () => {
    const { machine, ports, notices } = setup();
    let started: (answer: PendingAuthorization) => void = () => undefined;
    ports.startDeviceAuthorization.mockImplementation(() => new Promise((resolve) => (started = resolve)));
    const run = machine.connect();
    await vi.advanceTimersByTimeAsync(0);
    machine.dispose();
    started(pendingAnswer());
    await run;
    expect(ports.openUrl).not.toHaveBeenCalled();
    expect(notices).toEqual([]);
  });

  it.each([
    { step: "start", failure: () => offline(), notice: offline().message },
    { step: "start", failure: () => "curl: connection refused", notice: ACCOUNT_NOTICES.connectFailed },
    { step: "browser", failure: () => "The opener refused the URL", notice: ACCOUNT_NOTICES.connectFailed },
    { step: "poll", failure: () => new BridgeError("CloudRequestError", "Unknown device code.", 400), notice: "Unknown device code." },
  ])("a failure at the $step step ends the attempt with its notice", async ({ step, failure, notice }) => {
    const { machine, ports, notices } = setup();
    const reject = () => Promise.reject(failure());
    if (step === "start") ports.startDeviceAuthorization.mockImplementation(reject);
    if (step === "browser") ports.openUrl.mockImplementation(reject);
    if (step === "poll") ports.getDeviceAuthorizationStatus.mockImplementation(reject);
    void machine.connect();
    await vi.advanceTimersByTimeAsync(6000);
    expect(notices).toEqual([notice]);
    expect(machine.snapshot.phase).toBe("error");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ports.getDeviceAuthorizationStatus.mock.calls.length).toBeLessThanOrEqual(1);
  });

  it("a new attempt drops the old user code and takes over from the failed one", async () => {
    const { machine, ports } = setup({ statuses: [{ status: "denied" }] });
    void machine.connect();
    await vi.advanceTimersByTimeAsync(5000);
    ports.startDeviceAuthorization.mockImplementation(async () => pendingAnswer({ userCode: "NEW-CODE" }));
    const seen: (string | undefined)[] = [];
    void machine.connect();
    seen.push(machine.snapshot.pending?.userCode);
    await vi.advanceTimersByTimeAsync(0);
    seen.push(machine.snapshot.pending?.userCode);
    expect(seen).toEqual([undefined, "NEW-CODE"]);
    expect(machine.snapshot.phase).toBe("waiting");
    machine.dispose();
  });
});

describe("the account check when the screen opens", () => {
  it("does nothing without a stored token", async () => {
    const { machine, ports, states } = setup({ tokenStored: false });
    await machine.open();
    expect(ports.getDesktopAccount).not.toHaveBeenCalled();
    expect(states).toEqual([]);
    expect(machine.snapshot.phase).toBe("idle");
  });

  it("shows the account of a stored token that the cloud accepts", async () => {
    const { machine, connections, notices } = setup({ tokenStored: true });
    await machine.open();
    expect(machine.snapshot).toMatchObject({ tokenHeld: true, phase: "connected", account: ACCOUNT });
    expect(connections).toEqual([true]);
    expect(notices).toEqual([]);
  });

  it("removes a token rejected with 401 silently, without revoking it", async () => {
    const { machine, ports, connections, notices } = setup({ tokenStored: true });
    ports.getDesktopAccount.mockRejectedValue(unauthorized());
    await machine.open();
    expect(ports.clearAccessToken).toHaveBeenCalledTimes(1);
    expect(ports.revokeDesktopToken).not.toHaveBeenCalled();
    expect(machine.snapshot).toMatchObject({ tokenHeld: false, account: null, phase: "idle" });
    expect(connections).toEqual([false]);
    expect(notices).toEqual([]);
  });

  it.each([
    { name: "offline", failure: offline, notice: offline().message },
    { name: "a server error", failure: () => new BridgeError("CloudRequestError", "Quorvel Cloud request failed (500).", 500), notice: "Quorvel Cloud request failed (500)." },
    { name: "a 401 of another kind", failure: () => new BridgeError("Error", "Unauthorized.", 401), notice: "Unauthorized." },
    { name: "a bare failure", failure: () => "Secret Service is locked", notice: ACCOUNT_NOTICES.checkFailed },
  ])("keeps the token on $name", async ({ failure, notice }) => {
    const { machine, ports, connections, notices } = setup({ tokenStored: true });
    ports.getDesktopAccount.mockRejectedValue(failure());
    await machine.open();
    expect(ports.clearAccessToken).not.toHaveBeenCalled();
    expect(machine.snapshot).toMatchObject({ tokenHeld: true, phase: "error" });
    expect(notices).toEqual([notice]);
    expect(connections).toEqual([]);
  });

  it("is cancelled when the screen closes, and its late answer changes nothing", async () => {
    const { machine, ports, connections, notices } = setup({ tokenStored: true });
    let fail: (error: unknown) => void = () => undefined;
    ports.getDesktopAccount.mockImplementation(() => new Promise((_, reject) => (fail = reject)));
    const opening = machine.open();
    await vi.advanceTimersByTimeAsync(0);
    machine.dispose();
    expect(ports.cancelCloudRequest).toHaveBeenCalledWith("check-1");
    fail(unauthorized());
    await opening;
    expect(ports.clearAccessToken).not.toHaveBeenCalled();
    expect(connections).toEqual([]);
    expect(notices).toEqual([]);
  });
});

describe("refresh and disconnect", () => {
  it("refresh keeps the account and the token on 401 and only shows the notice", async () => {
    const { machine, ports, notices, connections } = setup({ tokenStored: true });
    await machine.open();
    ports.getDesktopAccount.mockRejectedValue(unauthorized());
    await machine.refresh();
    expect(notices).toEqual(["Desktop token is invalid or revoked."]);
    expect(ports.clearAccessToken).not.toHaveBeenCalled();
    expect(machine.snapshot).toMatchObject({ tokenHeld: true, phase: "connected", account: ACCOUNT });
    expect(connections).toEqual([true]);
  });

  it("refresh replaces the record and says so; a bare failure gets the fallback", async () => {
    const { machine, ports, notices, kinds } = setup({ tokenStored: true });
    await machine.open();
    const newer: AccountRecord = { ...ACCOUNT, entitlement: { plan: "max" } };
    ports.getDesktopAccount.mockResolvedValueOnce(newer).mockRejectedValueOnce("socket closed");
    await machine.refresh();
    await machine.refresh();
    expect(machine.snapshot.account).toEqual(newer);
    expect(notices).toEqual([ACCOUNT_NOTICES.refreshed, ACCOUNT_NOTICES.refreshFailed]);
    // The failure interrupts the screen reader; the success waits its turn.
    expect(kinds).toEqual(["info", "error"]);
    // Refresh never asks for a cancellable request.
    expect(ports.getDesktopAccount.mock.calls.slice(1)).toEqual([[], []]);
  });

  it("disconnecting while offline still removes the local token", async () => {
    const { machine, ports, notices, connections } = setup({ tokenStored: true });
    await machine.open();
    ports.revokeDesktopToken.mockRejectedValue(offline());
    await machine.disconnect();
    expect(ports.revokeDesktopToken).toHaveBeenCalledTimes(1);
    expect(ports.clearAccessToken).toHaveBeenCalledTimes(1);
    expect(machine.snapshot).toMatchObject({ tokenHeld: false, account: null, pending: null, phase: "idle" });
    expect(connections).toEqual([true, false]);
    expect(notices).toEqual([ACCOUNT_NOTICES.disconnected]);
  });

  it("does not claim a disconnect that the credential store refused", async () => {
    const { machine, ports, notices, connections } = setup({ tokenStored: true });
    await machine.open();
    ports.clearAccessToken.mockRejectedValue("Secret Service is locked");
    await machine.disconnect();
    expect(machine.snapshot.tokenHeld).toBe(true);
    expect(connections).toEqual([true]);
    expect(notices).toEqual([ACCOUNT_NOTICES.disconnectFailed]);
  });

  it("disconnecting abandons a running sign-in without revoking anything", async () => {
    const { machine, ports, pollTimes, notices } = setup();
    void machine.connect();
    await vi.advanceTimersByTimeAsync(6000);
    await machine.disconnect();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pollTimes).toEqual([5000]);
    expect(ports.revokeDesktopToken).not.toHaveBeenCalled();
    expect(machine.snapshot.pending).toBeNull();
    expect(notices).toEqual([ACCOUNT_NOTICES.disconnected]);
  });
});

describe("cloud web pages", () => {
  it.each([
    { page: "sign-up" as const, base: "https://cloud.example", url: "https://cloud.example/sign-up" },
    { page: "dashboard" as const, base: "https://cloud.example/app/v2", url: "https://cloud.example/dashboard" },
    { page: "pricing" as const, base: "http://localhost:3000", url: "http://localhost:3000/pricing" },
  ])("$page resolves to the root of $base", ({ page, base, url }) => {
    expect(cloudPageUrl(page, base)).toBe(url);
  });

  it("marks the page while it opens and reports a refused opening with the fallback", async () => {
    const { machine, ports, notices, states } = setup();
    ports.openUrl.mockRejectedValueOnce("refused");
    await machine.openCloudPage("pricing");
    expect(states.map((state) => state.openingPage)).toEqual(["pricing", null]);
    expect(notices).toEqual([ACCOUNT_NOTICES.openFailed]);
    await machine.openCloudPage("dashboard");
    expect(ports.openUrl).toHaveBeenLastCalledWith("https://cloud.example/dashboard");
    expect(notices).toHaveLength(1);
  });

  it("an unconfigured web application gives the fallback notice", async () => {
    const { machine, ports, notices } = setup();
    ports.readWebAppUrl.mockResolvedValue("");
    await machine.openCloudPage("sign-up");
    expect(ports.openUrl).not.toHaveBeenCalled();
    expect(notices).toEqual([ACCOUNT_NOTICES.openFailed]);
  });

  it("reopens the approval page of the pending authorization without changing state", async () => {
    const { machine, ports } = setup();
    void machine.connect();
    await vi.advanceTimersByTimeAsync(0);
    const before = machine.snapshot;
    await machine.reopenApprovalPage();
    expect(ports.openUrl).toHaveBeenCalledTimes(2);
    expect(ports.openUrl).toHaveBeenLastCalledWith(pendingAnswer().verificationUriComplete);
    expect(machine.snapshot).toBe(before);
    machine.dispose();
  });
});
