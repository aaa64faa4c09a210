// An error's text as a notice shows it. The program's own texts (and the native side's) are
// Swedish; what the web view itself says when a request never reached the service, an answer was
// no JSON or a request was aborted is English, so the notice says that in Swedish instead.
const webViewTexts: [RegExp, string][] = [
  [
    /^(Load failed|Failed to fetch|NetworkError\b|Could not connect to the server|The network connection was lost|A server with the specified hostname could not be found)/i,
    "Kunde inte nå molntjänsten. Kontrollera internetanslutningen.",
  ],
  [/^(The operation was aborted|Fetch is aborted|signal is aborted|The user aborted a request)/i, "Begäran avbröts."],
  [/^(The operation timed out|signal timed out)/i, "Tjänsten svarade inte i tid."],
  [
    /^(JSON Parse error|Unexpected token|Unexpected end of JSON input|.* is not valid JSON)/i,
    "Tjänsten gav ett svar som inte gick att läsa.",
  ],
];

// A recording the page could not read for an upload: its path, and the native side's reason
// (already Swedish) when it gave one.
export function unreadableAudioText(path: string, reason: string): string {
  const why = reason.trim();
  return why === "" ? `Kunde inte läsa ljudfilen: ${path}` : `Kunde inte läsa ljudfilen: ${path} (${why})`;
}

export function noticeText(error: unknown): string {
  const text =
    error instanceof Error ? error.message : typeof error === "string" ? error : error == null ? "" : String(error);
  for (const [pattern, swedish] of webViewTexts) if (pattern.test(text)) return swedish;
  return text;
}
