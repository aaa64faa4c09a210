// The stylesheet's theme tokens, base rules and fonts as the engine sees them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type OpenApp } from "./harness.ts";

const tokens: Record<string, string> = {
  "--color-brand": "oklch(30% .08 225)",
  "--color-brand-deep": "oklch(23% .08 225)",
  "--color-primary": "oklch(30% .08 225)",
  "--color-primary-foreground": "oklch(97% .008 75)",
  "--color-paper": "oklch(97% .008 75)",
  "--color-paper-dim": "oklch(93% .008 75)",
  "--color-ink": "oklch(14% .01 75)",
  "--color-ink-soft": "oklch(38% .01 75)",
  "--color-ink-muted": "oklch(55% .01 75)",
  "--color-line": "oklch(86% .012 75)",
  "--color-ochre": "oklch(57% .1 55)",
  "--color-ochre-soft": "oklch(92% .06 55)",
  "--color-verified": "oklch(50% .12 145)",
};

const serifSubsets = ["cyrillic-ext", "cyrillic", "greek", "vietnamese", "latin-ext", "latin"];

let app: OpenApp;
beforeAll(async () => {
  app = await openApp();
  await app.page.getByText("Ansluter till Vokt...").waitFor();
});
afterAll(() => app?.close());

// Resolves a colour the way the engine does, so that equal colours compare equal.
function resolvedColour(value: string) {
  return app.page.evaluate((colour) => {
    const probe = document.createElement("i");
    probe.style.color = colour;
    document.body.append(probe);
    const result = getComputedStyle(probe).color;
    probe.remove();
    return result;
  }, value);
}

describe("theme", () => {
  it("puts every token on the root element with its value", async () => {
    const found = await app.page.evaluate((names) => {
      const style = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
    }, Object.keys(tokens));
    expect(found).toEqual(tokens);

    const faces = await app.page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return [style.getPropertyValue("--font-sans"), style.getPropertyValue("--font-display")];
    });
    expect(faces[0]).toMatch(/^"Geist Sans", .*sans-serif/);
    expect(faces[1]).toBe('"Source Serif 4", ui-serif, Georgia, serif');
  });

  it("applies the base rules: paper body, ink text, the sans face, line-coloured borders", async () => {
    const base = await app.page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const header = getComputedStyle(document.querySelector("header")!);
      return {
        background: body.backgroundColor,
        colour: body.color,
        face: body.fontFamily,
        smoothing: body.getPropertyValue("-webkit-font-smoothing"),
        border: header.borderBottomColor,
        borderWidth: header.borderBottomWidth,
      };
    });
    expect(base.background).toBe(await resolvedColour(tokens["--color-paper"]!));
    expect(base.colour).toBe(await resolvedColour(tokens["--color-ink"]!));
    expect(base.border).toBe(await resolvedColour(tokens["--color-line"]!));
    expect(base.borderWidth).toBe("1px");
    expect(base.face).toMatch(/^"Geist Sans"/);
    expect(base.smoothing).toBe("antialiased");
  });
});

describe("fonts", () => {
  it("declares one Geist Sans face and six Source Serif 4 subsets, weight 400, swap, WOFF2 before WOFF", async () => {
    const rules = await app.page.evaluate(() =>
      [...document.styleSheets]
        .flatMap((sheet) => [...sheet.cssRules])
        .filter((rule): rule is CSSFontFaceRule => rule instanceof CSSFontFaceRule)
        .map((rule) => ({
          family: rule.style.getPropertyValue("font-family").replace(/"/g, ""),
          weight: rule.style.getPropertyValue("font-weight"),
          style: rule.style.getPropertyValue("font-style"),
          display: rule.style.getPropertyValue("font-display"),
          src: rule.style.getPropertyValue("src"),
          range: rule.style.getPropertyValue("unicode-range"),
        })),
    );
    expect(rules.map((rule) => rule.family)).toEqual(["Geist Sans", ...serifSubsets.map(() => "Source Serif 4")]);
    for (const rule of rules) expect(rule).toMatchObject({ weight: "400", style: "normal", display: "swap" });

    const files = rules.map((rule) => {
      const match = /^url\("?([^")]+)"?\) format\("woff2"\), url\("?([^")]+)"?\) format\("woff"\)$/.exec(rule.src);
      expect(match, rule.src).not.toBeNull();
      return [match![1]!, match![2]!];
    });
    expect(files[0]![0]).toMatch(/^\/assets\/geist-sans-latin-400-normal-[\w-]+\.woff2$/);
    expect(files[0]![1]).toMatch(/^\/assets\/geist-sans-latin-400-normal-[\w-]+\.woff$/);
    serifSubsets.forEach((subset, index) => {
      expect(files[index + 1]![0]).toMatch(new RegExp(`^/assets/source-serif-4-${subset}-400-normal-[\\w-]+\\.woff2$`));
      expect(files[index + 1]![1]).toMatch(new RegExp(`^/assets/source-serif-4-${subset}-400-normal-[\\w-]+\\.woff$`));
    });
    expect(rules[0]!.range).toBe("");
    expect(rules.slice(1).every((rule) => rule.range.startsWith("U+"))).toBe(true);
  });

  it("loads the sans face for the frame and a serif subset only when its characters are drawn", async () => {
    const { page, server } = app;
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((face) => face.status === "loaded").map((face) => face.family.replace(/"/g, ""));
    });
    expect(loaded).toEqual(["Geist Sans"]);
    expect(server.requests.filter((path) => path.endsWith(".woff"))).toEqual([]);
    expect(server.requests.some((path) => /geist-sans-latin-400-normal-[\w-]+\.woff2$/.test(path))).toBe(true);

    // Greek text in the display face fetches the Greek subset and nothing else of the serif.
    const greek = await page.evaluate(async () => {
      const faces = await document.fonts.load('16px "Source Serif 4"', "Ωμέγα");
      return faces.map((face) => face.unicodeRange);
    });
    expect(greek).toHaveLength(1);
    expect(greek[0]).toContain("U+3A3-3FF");
    const serifFetched = server.requests.filter((path) => path.includes("source-serif-4"));
    expect(serifFetched).toHaveLength(1);
    expect(serifFetched[0]).toMatch(/source-serif-4-greek-400-normal-[\w-]+\.woff2$/);
    await expect(page.evaluate(() => document.fonts.check('16px "Source Serif 4"', "Ωμέγα"))).resolves.toBe(true);
  });
});
