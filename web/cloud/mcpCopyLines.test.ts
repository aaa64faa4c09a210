import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, describe, expect, it } from "vitest";

import { claudeCodeCommand, claudeDesktopConfig, codexCommand, shellQuote } from "./mcpCopyLines";

const dir = mkdtempSync(join(tmpdir(), "vokt-quote-"));
const marker = join(dir, "ran");
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// Runs a pasted line in /bin/sh with stand-ins for the assistants' programs that print the
// words they were given, and answers those words.
function wordsAfterPaste(line: string): string[] {
  const standIns = 'claude() { for a; do printf "%s\\0" "$a"; done; }; codex() { claude "$@"; }; ';
  const out = execFileSync("/bin/sh", ["-c", standIns + line], { encoding: "utf8" });
  return out.split("\0").slice(0, -1);
}

const paths = [
  "/usr/bin/vokt",
  "/home/anna/Mina program/Vokt.AppImage",
  "/opt/o'brien/vokt",
  `/tmp/$(touch ${marker})/vokt`,
  "/tmp/`touch " + marker + "`/vokt",
  "/tmp/back\\slash/vokt",
  "/tmp/new\nline/vokt",
  '/tmp/"quoted" $HOME ; rm -rf x &/vokt',
  "/tmp/''/vokt",
  "",
];

describe("the copied command lines", () => {
  it.each(paths)("keep %j one literal word and run nothing", (path) => {
    expect(wordsAfterPaste(claudeCodeCommand(path))).toEqual([
      "mcp",
      "add",
      "--transport",
      "stdio",
      "vokt",
      "--",
      path,
      "--mcp",
    ]);
    expect(wordsAfterPaste(codexCommand(path))).toEqual(["mcp", "add", "vokt", "--", path, "--mcp"]);
    expect(existsSync(marker)).toBe(false);
  });

  it("write a single quote as '\\''", () => {
    expect(shellQuote("a'b")).toBe("'a'\\''b'");
  });
});

describe("the Claude Desktop configuration", () => {
  it("is indented JSON that keeps JSON escaping", () => {
    const path = '/opt/"Vokt"\\bin/vokt';
    const text = claudeDesktopConfig(path);
    expect(text).toBe(
      [
        "{",
        '  "mcpServers": {',
        '    "vokt": {',
        '      "command": "/opt/\\"Vokt\\"\\\\bin/vokt",',
        '      "args": [',
        '        "--mcp"',
        "      ]",
        "    }",
        "  }",
        "}",
      ].join("\n"),
    );
    expect(JSON.parse(text).mcpServers.vokt.command).toBe(path);
  });
});
