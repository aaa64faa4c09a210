import { create } from "zustand";

// The error text of the last failed write or clear of the MCP session file; null after a success.
export interface McpSessionState {
  error: string | null;
  setError(error: string | null): void;
}

export const useMcpSessionStore = create<McpSessionState>()((set) => ({
  error: null,
  setError: (error) => set({ error }),
}));
