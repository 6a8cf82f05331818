// English texts of the app shell frame; the reference catalogue every key comes from.
export const en = {
  "nav.library": "Library",
  "nav.projects": "Projects",
  "nav.intelligence": "Intelligence",
  "nav.account": "Account",
  "nav.settings": "Settings",
  "app.tagline": "LOCAL-FIRST RESEARCH INTELLIGENCE",
  "app.import": "Import PDFs",
  "app.importing": "Importing…",
  "app.connected": "Connected",
  "app.signIn": "Sign in",
  "app.localReady": "Local workspace ready",
  "app.browserPreview": "Browser preview",
  "app.localPrivacy": "Your library stays on this computer",
  "app.dbDisabled": "Database disabled",
  "app.cloudChecking": "Checking Cloud",
  "app.cloudOnline": "Cloud online",
  "app.cloudOffline": "Cloud offline",
  "cloud.offlineTitle": "Quorvel Cloud is temporarily unavailable",
  "cloud.offlineDesc":
    "Your local Library is still ready. Check your network or VPN, then retry to use account and AI features.",
  "cloud.retry": "Retry connection",
} as const;

export type MessageKey = keyof typeof en;
