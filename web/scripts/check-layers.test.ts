// The layer check on small trees: an import that climbs and a bridge reached from outside
// web/native/ are reported; imports downward, sideways and from tests are not.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { breaches, layerOf } from "./check-layers.mjs";

let root = "";
afterEach(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

function tree(files: Record<string, string>): string {
  root = mkdtempSync(join(tmpdir(), "vokt-layers-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

describe("web layer check", () => {
  it.each([
    ["lib/compareVersions.ts", 0],
    ["native/bridge.ts", 1],
    ["ui/Button.tsx", 1],
    ["stores/useAppStore.ts", 2],
    ["cloud/api.ts", 3],
    ["transcript/transcriptText.ts", 4],
    ["export/exportSource.ts", 5],
    ["views/transcriptActions.ts", 7],
    ["views/HomeView.tsx", 7],
    ["shell/App.tsx", 8],
    ["main.tsx", 9],
  ])("%s is in layer %d", (path, layer) => expect(layerOf(path)).toBe(layer));

  it("reports an import that climbs, and a bridge reached from outside native", () => {
    const found = breaches(
      tree({
        "stores/a.ts": 'import { b } from "../shell/b";\nexport const a = b;',
        "shell/b.ts": 'import { invoke } from "../native/bridge";\nexport const b = invoke;',
        "native/bridge.ts": "export const invoke = 1;",
        "views/c.tsx": 'const lazy = import("../shell/b");\nexport default lazy;',
      }),
    );
    expect(found.sort()).toEqual([
      "shell/b.ts imports native/bridge.ts; outside web/native/ go through the native contract",
      "stores/a.ts imports shell/b.ts, a layer above it",
      "views/c.tsx imports shell/b.ts, a layer above it",
    ]);
  });

  it("accepts imports downward and sideways, and anything from a test", () => {
    expect(
      breaches(
        tree({
          "shell/App.tsx": 'import { x } from "../stores/x";\nimport type { Y } from "./y";\nexport { x };',
          "shell/y.ts": "export type Y = number;",
          "stores/x.ts": 'import { callNative } from "../native/commands";\nexport const x = callNative;',
          "native/commands.ts": 'import { invoke } from "./bridge";\nexport const callNative = invoke;',
          "native/bridge.ts": "export const invoke = 1;",
          "stores/x.test.ts": 'import "../shell/App";',
        }),
      ),
    ).toEqual([]);
  });
});
