// The reader shows every failure as it came: an error's own message, or a bare failure value's text.
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}
