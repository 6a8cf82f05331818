// The shell services of the web view (dialogs, opener, drops) as named plug-in commands. The shell refuses
// any plug-in command it does not grant, with "Command <name> not found".
import { invoke, listen, type Unlisten } from "./index";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

export interface SaveDialogOptions {
  title?: string;
  // A file name only; the folder is chosen in the dialog.
  defaultName?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

// null when cancelled, one path, or several absolute paths when `multiple` is set.
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { ...options });
}

// null when cancelled, else the absolute path chosen; the dialog itself asks before replacing a file.
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke("plugin:dialog|save", { ...options });
}

// Resolves with the label of the button that was pressed.
export function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<string> {
  return invoke("plugin:dialog|message", { message, ...options });
}

// mailto:, tel:, http: and https: only; hands the URL to the system browser.
export function openUrl(url: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url });
}

export function revealItemInDir(path: string): Promise<null> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  return listen<DragDropEvent>("drag-drop", handler);
}
