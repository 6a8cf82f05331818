// Copies a formatted reference as rich text and plain text together, so a word processor pastes it with its
// italics and a plain editor as text. Where the web view offers no ClipboardItem, the plain text alone.
export async function copyRichText(html: string, text: string): Promise<void> {
  const clipboard = navigator.clipboard;
  if (typeof ClipboardItem !== "undefined" && typeof clipboard.write === "function") {
    try {
      await clipboard.write([
        new ClipboardItem({
          "text/html": new Blob([html], { type: "text/html" }),
          "text/plain": new Blob([text], { type: "text/plain" }),
        }),
      ]);
      return;
    } catch {
      // Some web views refuse text/html; the plain text still helps.
    }
  }
  await clipboard.writeText(text);
}
