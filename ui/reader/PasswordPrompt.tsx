// Asks for the password of an encrypted PDF. The password lives in this form until it is handed to the
// one opening that asked for it; it is never stored or sent anywhere else.
import { useState, type FormEvent } from "react";
import { useLanguage } from "../i18n/LanguageContext";

export interface PasswordRequest {
  // The previous password did not open the file.
  wrongBefore: boolean;
  // The password, or null when the researcher gives up.
  answer: (password: string | null) => void;
}

export function PasswordPrompt({ request }: { request: PasswordRequest }) {
  const { t } = useLanguage();
  const [password, setPassword] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const given = password;
    setPassword("");
    request.answer(given);
  };
  return (
    <form className="reader-password" aria-labelledby="reader-password-title" onSubmit={submit}>
      <strong id="reader-password-title">{t("reader.passwordTitle")}</strong>
      <p>{t("reader.passwordPrompt")}</p>
      {request.wrongBefore && (
        <p className="reader-password-wrong" role="alert">
          {t("reader.passwordWrong")}
        </p>
      )}
      <input
        type="password"
        autoFocus
        autoComplete="off"
        aria-label={t("reader.password")}
        value={password}
        onChange={(event) => setPassword(event.target.value)}
      />
      <div className="reader-password-actions">
        <button type="button" className="reader-password-cancel" onClick={() => request.answer(null)}>
          {t("reader.cancel")}
        </button>
        <button type="submit" className="reader-password-open" disabled={password === ""}>
          {t("reader.openWithPassword")}
        </button>
      </div>
    </form>
  );
}
