// The cloud status the app shell shows and hands to the Account screen.
export type CloudStatus = "checking" | "online" | "offline";
