// Small helpers shared by the endpoint functions.

export function bearer(token: string): Record<string, string> {
  return { Authorization: `Bearer ${token}` };
}

// The error detail of an answer body: a non-empty JSON `detail`, else the whole text.
export function detailFromBody(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) {
      const detail = (parsed as { detail?: unknown }).detail;
      if (typeof detail === "string" && detail !== "") return detail;
      if (detail !== undefined && detail !== null && typeof detail !== "string") return JSON.stringify(detail);
    }
  } catch {
    // not JSON: the text itself is the detail
  }
  return body;
}

// Reads the detail of a failed answer. A body that breaks off gives what it can: nothing.
export async function errorDetail(response: Response): Promise<string> {
  let body: string;
  try {
    body = await response.text();
  } catch {
    body = "";
  }
  return detailFromBody(body);
}

export function isOk(response: Response): boolean {
  return response.status >= 200 && response.status <= 299;
}

// A controller of our own (for a time limit) that also ends when the caller's signal does.
// Returns the function that stops following the caller's signal.
export function followSignal(controller: AbortController, signal: AbortSignal | undefined): () => void {
  if (!signal) return () => {};
  if (signal.aborted) {
    controller.abort(signal.reason);
    return () => {};
  }
  const onAbort = () => controller.abort(signal.reason);
  signal.addEventListener("abort", onAbort, { once: true });
  return () => signal.removeEventListener("abort", onAbort);
}

export function asBlobPart(audio: Uint8Array | ArrayBuffer): BlobPart {
  return audio instanceof Uint8Array ? (audio as Uint8Array<ArrayBuffer>) : audio;
}

export const TIME_LIMIT_TEXT = "Tidsgränsen för begäran passerades.";

// Runs a request under a time limit of its own that also ends when the caller's signal does; an
// overrun rejects like any failed request.
export async function withTimeLimit<T>(
  limitMs: number,
  signal: AbortSignal | undefined,
  run: (signal: AbortSignal) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  const unfollow = followSignal(controller, signal);
  const timer = setTimeout(() => controller.abort(new Error(TIME_LIMIT_TEXT)), limitMs);
  try {
    return await run(controller.signal);
  } finally {
    clearTimeout(timer);
    unfollow();
  }
}
