// The Account screen: connect this computer to Quorvel Cloud by device sign-in, see membership and AI
// credits, and open the cloud's web pages. The account logic (accountMachine.ts) lives exactly as long as
// this screen is shown; leaving the screen abandons a running sign-in.
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import type { CloudStatus } from "../shell/cloudStatus";
import { entitlementValues, webAppHost } from "./accountFormat";
import { accountPorts, readWebAppUrl } from "./accountCalls";
import { AccountMachine, INITIAL_ACCOUNT_STATE, type AccountState } from "./accountMachine";
import type { CloudPage } from "./accountTypes";
import type { ShowNotice } from "../shell/notice";
import "./account.css";

export interface AccountViewProps {
  cloudStatus: CloudStatus;
  onRetryCloud: () => void;
  onNotice: ShowNotice;
  onConnectionChanged: (connected: boolean) => void;
}

interface ActionCard {
  icon: string;
  title: MessageKey;
  description: MessageKey;
  action: MessageKey;
  page: CloudPage;
}

const ACTION_CARDS: readonly ActionCard[] = [
  { icon: "◎", title: "account.console", description: "account.consoleDesc", action: "account.openConsole", page: "dashboard" },
  { icon: "↑", title: "account.plans", description: "account.plansDesc", action: "account.viewPlans", page: "pricing" },
  { icon: "◇", title: "account.credits", description: "account.creditsDesc", action: "account.manageCredits", page: "dashboard" },
];

type PillTone = "offline" | "connected" | "waiting" | "idle";

function statusPill(cloudStatus: CloudStatus, state: AccountState): { tone: PillTone; label: MessageKey } {
  if (cloudStatus === "offline") return { tone: "offline", label: "app.cloudOffline" };
  if (state.account) return { tone: "connected", label: "account.connected" };
  if (state.phase === "waiting") return { tone: "waiting", label: "account.waiting" };
  return { tone: "idle", label: "account.notConnected" };
}

function connectLabel(state: AccountState): MessageKey {
  if (state.phase === "starting") return "account.starting";
  if (state.phase === "waiting") return "account.waitingApproval";
  // After a denied, expired or failed sign-in the same button starts a new one.
  if (state.phase === "error" && !state.tokenHeld) return "account.tryAgain";
  return "account.connect";
}

// "4:59": minutes and seconds left until `expiresAt`, counted down once a second.
function useTimeLeft(expiresAt: number | null): string | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (expiresAt === null) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [expiresAt]);
  if (expiresAt === null) return null;
  const seconds = Math.max(0, Math.ceil((expiresAt - now) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// Runs the account logic for as long as the screen is mounted; the shell's callbacks may change identity
// on every render without restarting it.
function useAccountMachine(props: AccountViewProps): { state: AccountState; machine: AccountMachine | null } {
  const [state, setState] = useState<AccountState>(INITIAL_ACCOUNT_STATE);
  const [machine, setMachine] = useState<AccountMachine | null>(null);
  const callbacks = useRef(props);
  useEffect(() => {
    callbacks.current = props;
  });
  useEffect(() => {
    const running = new AccountMachine(accountPorts, {
      onChange: setState,
      onNotice: (text, kind) => callbacks.current.onNotice(text, kind),
      onConnectionChanged: (connected) => callbacks.current.onConnectionChanged(connected),
    });
    setMachine(running);
    void running.open();
    return () => running.dispose();
  }, []);
  return { state, machine };
}

function useWebAppHost(): string {
  const [host, setHost] = useState("");
  useEffect(() => {
    let live = true;
    readWebAppUrl().then(
      (url) => live && setHost(webAppHost(url)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return host;
}

export function AccountView(props: AccountViewProps) {
  const { cloudStatus, onRetryCloud } = props;
  const { t, preferences } = useLanguage();
  const { state, machine } = useAccountMachine(props);
  const host = useWebAppHost();
  const { account, pending, phase, openingPage } = state;
  const values = entitlementValues(account, preferences.uiLanguage);
  const pill = statusPill(cloudStatus, state);
  const online = cloudStatus === "online";
  const busy = phase === "starting" || phase === "waiting";
  const email = account?.user?.email;
  const timeLeft = useTimeLeft(state.expiresAt);

  return (
    <div className="account-view">
      <section className="content-card account-hero">
        <div className="account-hero-main">
          <div className="account-kicker-row">
            <p className="feature-kicker">{t("account.kicker")}</p>
            <span className={`account-pill ${pill.tone}`} data-testid="account-pill">
              <span className="account-pill-dot" aria-hidden="true" />
              {t(pill.label)}
            </span>
          </div>
          <h2 className="account-title">{account ? (email ?? "") : t("account.connectTitle")}</h2>
          <p className="account-desc">{t(account ? "account.connectedDesc" : "account.connectDesc")}</p>

          {cloudStatus === "offline" && (
            <div className="account-offline" role="alert">
              <div>
                <strong>{t("cloud.offlineTitle")}</strong>
                <p>{t("cloud.offlineDesc")}</p>
              </div>
              <button type="button" className="secondary-action" onClick={onRetryCloud}>
                {t("cloud.retry")}
              </button>
            </div>
          )}

          {pending && (
            <div className="device-code" data-testid="device-code">
              <small>{t("account.confirmCode")}</small>
              <strong className="device-code-value" data-testid="user-code">
                {pending.userCode}
              </strong>
              {timeLeft !== null && (
                <small className="device-code-time" data-testid="code-time-left">
                  {t("account.timeLeft", { time: timeLeft })}
                </small>
              )}
              <button type="button" className="tertiary-action" onClick={() => void machine?.reopenApprovalPage()}>
                {t("account.reopen")}
              </button>
            </div>
          )}

          <div className="account-actions">
            {account ? (
              <>
                <button
                  type="button"
                  className="primary-action"
                  disabled={!online}
                  onClick={() => void machine?.refresh()}
                >
                  {t("account.refresh")}
                </button>
                <button type="button" className="tertiary-action" onClick={() => void machine?.disconnect()}>
                  {t("account.disconnect")}
                </button>
              </>
            ) : (
              <>
                <button
                  type="button"
                  className="primary-action"
                  disabled={!online || busy}
                  onClick={() => void machine?.connect()}
                >
                  {t(connectLabel(state))}
                </button>
                <button
                  type="button"
                  className="tertiary-action"
                  disabled={openingPage !== null}
                  onClick={() => void machine?.openCloudPage("sign-up")}
                >
                  {t("account.create")}
                </button>
              </>
            )}
          </div>
          {/* The browser preview cannot ask the core where the cloud lives. */}
          {host !== "" && <p className="account-safe">{t("account.safe", { host })}</p>}
        </div>

        <section className="entitlement" aria-label={t("account.summaryLabel")}>
          <dl>
            <div className="entitlement-row">
              <dt>{t("account.membership")}</dt>
              <dd data-testid="entitlement-plan" className={values.plan?.known ? "plan-known" : undefined}>
                {values.plan ? values.plan.label : t("account.connectView")}
              </dd>
            </div>
            <div className="entitlement-row">
              <dt>{t("account.remaining")}</dt>
              <dd data-testid="entitlement-remaining">{values.remaining}</dd>
            </div>
            <div className="entitlement-row">
              <dt>{t("account.usage")}</dt>
              <dd data-testid="entitlement-usage">{values.usage}</dd>
            </div>
            <div className="entitlement-row">
              <dt>{t("account.topup")}</dt>
              <dd data-testid="entitlement-topup">{values.topup}</dd>
            </div>
            <div className="entitlement-row">
              <dt>{t("account.devices")}</dt>
              <dd data-testid="entitlement-devices">{values.devices}</dd>
            </div>
            {values.renews !== null && (
              <div className="entitlement-row">
                <dt>{t("account.renews")}</dt>
                <dd data-testid="entitlement-renews">{values.renews}</dd>
              </div>
            )}
          </dl>
        </section>
      </section>

      <div className="account-cards">
        {ACTION_CARDS.map((card) => (
          <article key={card.title} className="content-card account-card">
            <span className="account-card-icon" aria-hidden="true">
              {card.icon}
            </span>
            <h3>{t(card.title)}</h3>
            <p>{t(card.description)}</p>
            <button
              type="button"
              className="link-action"
              disabled={openingPage === card.page}
              onClick={() => void machine?.openCloudPage(card.page)}
            >
              {openingPage === card.page ? t("account.opening") : `${t(card.action)} →`}
            </button>
          </article>
        ))}
      </div>

      <div className="account-boundary">
        <div className="boundary-box local">
          <span className="boundary-icon" aria-hidden="true">
            ✓
          </span>
          <div>
            <strong>{t("account.alwaysLocal")}</strong>
            <p>{t("account.alwaysLocalDesc")}</p>
          </div>
        </div>
        <div className="boundary-box cloud">
          <span className="boundary-icon" aria-hidden="true">
            ↗
          </span>
          <div>
            <strong>{t("account.required")}</strong>
            <p>{t("account.requiredDesc")}</p>
          </div>
        </div>
      </div>
    </div>
  );
}
