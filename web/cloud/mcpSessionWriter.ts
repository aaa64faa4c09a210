// Writes and clears of the session file, one at a time and in order. An identical state costs no
// command; a failed one does not count as written, so the next identical request tries again.

import type { McpSession } from "./mcpSession";

export interface McpSessionWriterDeps {
  // mcp_write_session {session: text}
  writeSession(text: string): Promise<unknown>;
  // mcp_clear_session
  clearSession(): Promise<unknown>;
  // The error text of the last failed write or clear; null after a success.
  setError(error: string | null): void;
  warn(message: string, error: unknown): void;
}

export interface McpSessionWriter {
  write(session: McpSession | null): Promise<void>;
  // Runs after every write queued before it.
  queue(session: McpSession | null): Promise<void>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createMcpSessionWriter(deps: McpSessionWriterDeps): McpSessionWriter {
  // undefined: nothing handed over yet in this page, so the first request always acts.
  let lastWritten: string | null | undefined;
  let chain: Promise<void> = Promise.resolve();

  const write = async (session: McpSession | null) => {
    const text = session === null ? null : JSON.stringify(session);
    if (text === lastWritten) return;
    const previous = lastWritten;
    lastWritten = text;
    try {
      if (text === null) await deps.clearSession();
      else await deps.writeSession(text);
      deps.setError(null);
    } catch (error) {
      deps.setError(errorText(error));
      if (lastWritten === text) lastWritten = previous;
      deps.warn("Kunde inte uppdatera MCP-sessionen:", error);
    }
  };

  return {
    write,
    queue(session) {
      chain = chain.then(() => write(session));
      return chain;
    },
  };
}
