// Entry of the interface: mounts the app shell into the page's empty "root" element.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppShell } from "./shell/AppShell";
import "./styles/app.css";

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element.");
createRoot(root).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
