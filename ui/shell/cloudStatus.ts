// Whether Quorvel Cloud answers: checked at start, every 60 seconds, when the network comes back and on
// request; the network going away sets "offline" at once, without a request.
import { useCallback, useEffect, useRef, useState } from "react";
import { checkCloudHealth } from "./shellCalls";

export type CloudStatus = "checking" | "online" | "offline";

export const CLOUD_CHECK_INTERVAL_MS = 60_000;

export function useCloudStatus(): { status: CloudStatus; check: () => void } {
  const [status, setStatus] = useState<CloudStatus>("checking");
  const latest = useRef(0);

  const check = useCallback(() => {
    const attempt = ++latest.current;
    setStatus("checking");
    checkCloudHealth().then(
      (ok) => attempt === latest.current && setStatus(ok ? "online" : "offline"),
      () => attempt === latest.current && setStatus("offline"),
    );
  }, []);

  useEffect(() => {
    check();
    const timer = window.setInterval(check, CLOUD_CHECK_INTERVAL_MS);
    const wentOffline = () => {
      latest.current++;
      setStatus("offline");
    };
    window.addEventListener("online", check);
    window.addEventListener("offline", wentOffline);
    return () => {
      latest.current++;
      window.clearInterval(timer);
      window.removeEventListener("online", check);
      window.removeEventListener("offline", wentOffline);
    };
  }, [check]);

  return { status, check };
}
