// The lines shown for an assistant's configuration. The command lines are pasted into a POSIX
// shell, so the path goes inside single quotes: whatever it holds ($(…), `…`, ", \, a newline)
// stays one literal word and nothing in it is run.

export function shellQuote(word: string): string {
  return `'${word.replaceAll("'", "'\\''")}'`;
}

export function claudeDesktopConfig(executable: string): string {
  return JSON.stringify({ mcpServers: { vokt: { command: executable, args: ["--mcp"] } } }, null, 2);
}

export function claudeCodeCommand(executable: string): string {
  return `claude mcp add --transport stdio vokt -- ${shellQuote(executable)} --mcp`;
}

export function codexCommand(executable: string): string {
  return `codex mcp add vokt -- ${shellQuote(executable)} --mcp`;
}
