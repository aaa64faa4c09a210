import { describe, expect, it } from "vitest";
import { StandardFonts, PDFDocument } from "pdf-lib";
import { encodable } from "./encodable";

const doc = await PDFDocument.create();
const helvetica = new Set((await doc.embedFont(StandardFonts.Helvetica)).getCharacterSet());

describe("encodable over the Helvetica set", () => {
  it.each([
    ["Swedish letters kept", "Åsa, Öje och Ärla: å ä ö é ü", "Åsa, Öje och Ärla: å ä ö é ü"],
    ["double acute folded", "Erdős", "Erdos"],
    ["ligature split", "\ufb01nal", "final"],
    ["tab to a blank", "a\tb", "a b"],
    ["invisible characters dropped", "a\u200bb\u200fc\u2060d\ufeffe", "abcde"],
    ["Polish ł unknown, ó kept", "łódź", "?ódz"],
    ["Greek to ?", "αβ", "??"],
    ["emoji to one ?", "ok 🎉", "ok ?"],
    ["Cyrillic to ?", "Жук", "???"],
    ["decomposed input composed first", "a\u030a", "å"],
    ["WinAnsi punctuation kept", "– — • € ’", "– — • € ’"],
  ])("%s", (_name, input, expected) => {
    expect(encodable(input, helvetica)).toBe(expected);
  });
});
