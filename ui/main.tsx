// Entry of the interface: mounts the app shell, inside the language context, into the page's "root" element.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LanguageProvider } from "./i18n/LanguageContext";
import { AppShell } from "./shell/AppShell";
import "./styles/app.css";

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element.");
createRoot(root).render(
  <StrictMode>
    <LanguageProvider>
      <AppShell />
    </LanguageProvider>
  </StrictMode>,
);
