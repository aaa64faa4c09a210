// The lint set catches what it is there for: a hook called conditionally, and a climbing import
// is the layer check's (check-layers.test.ts).
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web = fileURLToPath(new URL("..", import.meta.url));

async function ruleIds(code: string, path: string): Promise<string[]> {
  const eslint = new ESLint({ cwd: web });
  const [result] = await eslint.lintText(code, { filePath: `${web}/${path}` });
  return (result?.messages ?? []).map((m) => m.ruleId ?? "parse");
}

describe("web lint", () => {
  it("reports a hook called conditionally", async () => {
    const code = `import { useState } from "react";
export function View({ open }: { open: boolean }) {
  if (open) {
    const [a] = useState(0);
    return a;
  }
  return null;
}
`;
    expect(await ruleIds(code, "views/LintProbe.tsx")).toContain("react-hooks/rules-of-hooks");
  });

  it("accepts the same component with the hook at the top", async () => {
    const code = `import { useState } from "react";
export function View({ open }: { open: boolean }) {
  const [a] = useState(0);
  return open ? a : null;
}
`;
    expect(await ruleIds(code, "views/LintProbe.tsx")).toEqual([]);
  });
});
