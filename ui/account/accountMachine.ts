// The account logic of the Account screen: the check of a stored token when the screen opens, device
// sign-in with its polling, refresh, disconnect and the cloud web pages. It lives exactly as long as the
// screen: `dispose` abandons a running sign-in at its next check, silently, and cancels a running account
// check. Its results leave through three outputs: the state, a notice text and connected yes/no.
import { BridgeError } from "../bridge/client";
import { errorText } from "../bridge/errors";
import type { NoticeKind } from "../shell/notice";
import {
  CLOUD_PAGE_PATHS,
  type AccountPhase,
  type AccountRecord,
  type AuthorizationStatus,
  type CloudPage,
  type DeviceDescription,
  type PendingAuthorization,
} from "./accountTypes";

export interface AccountState {
  // Whether the core holds an access token (the token itself never leaves the core).
  tokenHeld: boolean;
  account: AccountRecord | null;
  pending: PendingAuthorization | null;
  // When the pending code stops being valid (milliseconds since 1970), shown as the time left.
  expiresAt: number | null;
  phase: AccountPhase;
  openingPage: CloudPage | null;
}

export const INITIAL_ACCOUNT_STATE: AccountState = {
  tokenHeld: false,
  account: null,
  pending: null,
  expiresAt: null,
  phase: "idle",
  openingPage: null,
};

// What the machine needs from the outside world; the screen passes the core commands, tests pass fakes.
export interface AccountPorts {
  loadAccessToken(): Promise<boolean>;
  // With a request identifier the check can be cancelled through cancelCloudRequest.
  getDesktopAccount(requestId?: string): Promise<AccountRecord>;
  cancelCloudRequest(requestId: string): Promise<unknown>;
  describeDevice(): Promise<DeviceDescription>;
  startDeviceAuthorization(device: DeviceDescription): Promise<PendingAuthorization>;
  // On "approved" the core has already stored the token.
  getDeviceAuthorizationStatus(deviceCode: string): Promise<AuthorizationStatus>;
  revokeDesktopToken(): Promise<unknown>;
  clearAccessToken(): Promise<unknown>;
  readWebAppUrl(): Promise<string>;
  openUrl(url: string): Promise<unknown>;
  newRequestId(): string;
}

export interface AccountOutputs {
  onChange(state: AccountState): void;
  onNotice(text: string, kind: NoticeKind): void;
  onConnectionChanged(connected: boolean): void;
}

export const ACCOUNT_NOTICES = {
  connected: "Quorvel account connected to this Desktop.",
  expired: "The authorization code expired. Start again.",
  denied: "Desktop authorization was denied.",
  connectFailed: "Unable to connect the Quorvel account.",
  checkFailed: "Unable to refresh the Quorvel account.",
  refreshed: "Membership and AI credits refreshed.",
  refreshFailed: "Unable to refresh the account.",
  disconnected: "Account disconnected from this Desktop. Local research data was kept.",
  disconnectFailed: "Unable to remove the access token from this computer.",
  openFailed: "Unable to open the Quorvel website.",
} as const;

// The shortest pause between two status polls, whatever the cloud asks for.
export const MIN_POLL_INTERVAL_MS = 2000;

export function pollIntervalMs(interval: unknown): number {
  const seconds = typeof interval === "number" && Number.isFinite(interval) ? interval : 0;
  return Math.max(MIN_POLL_INTERVAL_MS, seconds * 1000);
}

export function cloudPageUrl(page: CloudPage, webAppUrl: string): string {
  // An absolute path replaces any path of the web application's URL.
  return new URL(CLOUD_PAGE_PATHS[page], webAppUrl).toString();
}

function isUnauthorized(error: unknown): boolean {
  return error instanceof BridgeError && error.name === "CloudRequestError" && error.status === 401;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

interface RunningCheck {
  requestId: string;
  cancelled: boolean;
}

export class AccountMachine {
  private state: AccountState = INITIAL_ACCOUNT_STATE;
  // Grows with every sign-in attempt, disconnect and close; an attempt whose number is no longer current
  // stops at its next check without a notice.
  private attempt = 0;
  private check: RunningCheck | null = null;
  private disposed = false;

  constructor(
    private readonly ports: AccountPorts,
    private readonly outputs: AccountOutputs,
  ) {}

  get snapshot(): AccountState {
    return this.state;
  }

  // The screen has opened: read whether a token is stored and, when one is, check it against the cloud.
  async open(): Promise<void> {
    let stored: boolean;
    try {
      stored = await this.ports.loadAccessToken();
    } catch (error) {
      if (!this.disposed) this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.checkFailed), "error");
      return;
    }
    if (this.disposed || !stored) return;
    this.update({ tokenHeld: true });
    await this.checkAccount();
  }

  // The screen has closed.
  dispose(): void {
    this.disposed = true;
    this.attempt += 1;
    this.cancelCheck();
  }

  async connect(): Promise<void> {
    if (this.state.phase === "starting" || this.state.phase === "waiting") return;
    const attempt = ++this.attempt;
    const current = () => attempt === this.attempt;
    this.update({ phase: "starting", pending: null, expiresAt: null });
    try {
      const device = await this.ports.describeDevice();
      const pending = await this.ports.startDeviceAuthorization(device);
      // Never send the browser to the approval page for an attempt that was already abandoned.
      if (!current()) return;
      const expiresInMs = Number.isFinite(pending.expiresIn) ? pending.expiresIn * 1000 : 0;
      this.update({ pending, expiresAt: Date.now() + expiresInMs, phase: "waiting" });
      await this.ports.openUrl(pending.verificationUriComplete);
      const deadline = Date.now() + expiresInMs;
      const pause = pollIntervalMs(pending.interval);
      // The deadline is tested before each wait, so the last poll may come up to one pause after it.
      while (current() && Date.now() < deadline) {
        await sleep(pause);
        if (!current()) return;
        // An answer to a poll already sent is acted on even if the attempt was abandoned meanwhile: the
        // core has stored an approved token by then, so the screen must follow it.
        const answer = await this.ports.getDeviceAuthorizationStatus(pending.deviceCode);
        if (answer.status === "approved") {
          this.approved(answer.account ?? null);
          return;
        }
        if (answer.status === "expired" || answer.status === "denied") {
          // The code is dead: it and the way back to its approval page leave the screen.
          this.update({ phase: "error", pending: null, expiresAt: null });
          const text = answer.status === "expired" ? ACCOUNT_NOTICES.expired : ACCOUNT_NOTICES.denied;
          this.outputs.onNotice(text, "error");
          return;
        }
      }
      if (current()) {
        this.update({ phase: "error", pending: null, expiresAt: null });
        this.outputs.onNotice(ACCOUNT_NOTICES.expired, "error");
      }
    } catch (error) {
      if (!current()) return;
      this.update({ phase: "error", pending: null, expiresAt: null });
      this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.connectFailed), "error");
    }
  }

  async refresh(): Promise<void> {
    if (!this.state.tokenHeld) return;
    try {
      const account = await this.ports.getDesktopAccount();
      this.update({ account, phase: "connected" });
      this.outputs.onNotice(ACCOUNT_NOTICES.refreshed, "info");
    } catch (error) {
      // A 401 here is only reported; signing out is the researcher's decision.
      this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.refreshFailed), "error");
    }
  }

  async disconnect(): Promise<void> {
    this.attempt += 1;
    this.cancelCheck();
    if (this.state.tokenHeld) {
      try {
        await this.ports.revokeDesktopToken();
      } catch {
        // The cloud may be down; the local token is removed all the same.
      }
    }
    try {
      await this.ports.clearAccessToken();
    } catch (error) {
      // The credential store kept the token: saying "disconnected" would be untrue.
      this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.disconnectFailed), "error");
      return;
    }
    this.update({ tokenHeld: false, account: null, pending: null, expiresAt: null, phase: "idle" });
    this.outputs.onConnectionChanged(false);
    this.outputs.onNotice(ACCOUNT_NOTICES.disconnected, "info");
  }

  async openCloudPage(page: CloudPage): Promise<void> {
    this.update({ openingPage: page });
    try {
      const webAppUrl = await this.ports.readWebAppUrl();
      await this.ports.openUrl(cloudPageUrl(page, webAppUrl));
    } catch (error) {
      this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.openFailed), "error");
    } finally {
      this.update({ openingPage: null });
    }
  }

  // Opens the pending authorization's approval page again; changes no state.
  async reopenApprovalPage(): Promise<void> {
    const pending = this.state.pending;
    if (!pending) return;
    try {
      await this.ports.openUrl(pending.verificationUriComplete);
    } catch (error) {
      this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.openFailed), "error");
    }
  }

  private approved(account: AccountRecord | null): void {
    this.update({ tokenHeld: true, account, pending: null, expiresAt: null, phase: "connected" });
    this.outputs.onConnectionChanged(true);
    this.outputs.onNotice(ACCOUNT_NOTICES.connected, "info");
    // The held token has changed: check it like a token found at opening, the record staying on screen.
    if (!this.disposed) void this.checkAccount();
  }

  private async checkAccount(): Promise<void> {
    this.cancelCheck();
    const check: RunningCheck = { requestId: this.ports.newRequestId(), cancelled: false };
    this.check = check;
    this.update({ phase: "starting" });
    try {
      const account = await this.ports.getDesktopAccount(check.requestId);
      if (check.cancelled) return;
      this.check = null;
      this.update({ account, phase: "connected" });
      this.outputs.onConnectionChanged(true);
    } catch (error) {
      if (check.cancelled) return;
      this.check = null;
      if (isUnauthorized(error)) {
        await this.forgetRejectedToken();
        return;
      }
      this.update({ phase: "error" });
      this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.checkFailed), "error");
    }
  }

  // The cloud no longer accepts the stored token: remove it without a notice and without a revoke call.
  private async forgetRejectedToken(): Promise<void> {
    try {
      await this.ports.clearAccessToken();
    } catch (error) {
      this.update({ phase: "error" });
      this.outputs.onNotice(errorText(error, ACCOUNT_NOTICES.checkFailed), "error");
      return;
    }
    this.update({ tokenHeld: false, account: null, phase: "idle" });
    this.outputs.onConnectionChanged(false);
  }

  private cancelCheck(): void {
    const check = this.check;
    if (!check) return;
    check.cancelled = true;
    this.check = null;
    // The answer of a cancelled check is ignored either way; a failed cancel changes nothing.
    this.ports.cancelCloudRequest(check.requestId).catch(() => undefined);
  }

  private update(change: Partial<AccountState>): void {
    this.state = { ...this.state, ...change };
    this.outputs.onChange(this.state);
  }
}
