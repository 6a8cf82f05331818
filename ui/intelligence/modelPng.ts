// The core's SVG of a model drawn onto a canvas and read out as PNG, for the core to write: both shells'
// web views draw SVG, and an image from a data: address leaves the canvas readable.

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

// The SVG's own size, from its width and height attributes.
export function svgSize(svg: string): { width: number; height: number } {
  const head = /<svg\b[^>]*>/.exec(svg)?.[0] ?? "";
  const width = Number(/\bwidth="([\d.]+)"/.exec(head)?.[1] ?? "0");
  const height = Number(/\bheight="([\d.]+)"/.exec(head)?.[1] ?? "0");
  return { width: width > 0 ? width : 800, height: height > 0 ? height : 600 };
}

// Canvases have a largest side; a very large diagram is drawn at a smaller scale rather than failing.
const MAX_SIDE = 16_000;

export async function svgToPngBase64(svg: string, scale: number): Promise<string> {
  const { width, height } = svgSize(svg);
  const factor = Math.min(scale, MAX_SIDE / width, MAX_SIDE / height);
  const image = new Image();
  const loaded = new Promise<void>((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error("The diagram could not be drawn."));
  });
  image.src = `data:image/svg+xml;base64,${utf8Base64(svg)}`;
  await loaded;
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width * factor));
  canvas.height = Math.max(1, Math.round(height * factor));
  const context = canvas.getContext("2d");
  if (context === null) throw new Error("The diagram could not be drawn.");
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const url = canvas.toDataURL("image/png");
  return url.slice(url.indexOf(",") + 1);
}
