// Copies to the clipboard: a formatted reference as rich text and plain text together (a word processor
// pastes it with its italics, a plain editor as text), or a plain text such as a key. The clipboard is asked
// at once, inside the click, with the texts still to come: WebKit lets a page write to the clipboard only
// while it handles the click, and the texts need the core first. Where the web view has no ClipboardItem,
// the plain text alone once it is known.
export interface ClipboardTexts {
  text: string;
  html?: string; // given: copied as text/html beside the text
}

export async function copyToClipboard(texts: Promise<ClipboardTexts>, rich: boolean): Promise<void> {
  const clipboard = navigator.clipboard;
  if (typeof ClipboardItem !== "undefined" && typeof clipboard.write === "function") {
    const blob = (type: string, pick: (ready: ClipboardTexts) => string) =>
      texts.then((ready) => new Blob([pick(ready)], { type }));
    const parts: Record<string, Promise<Blob>> = { "text/plain": blob("text/plain", (ready) => ready.text) };
    if (rich) parts["text/html"] = blob("text/html", (ready) => ready.html ?? ready.text);
    await clipboard.write([new ClipboardItem(parts)]);
    return;
  }
  await clipboard.writeText((await texts).text);
}
