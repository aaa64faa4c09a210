// What the web view says of a failed request reaches a notice in Swedish; the program's own
// texts pass unchanged.
import { describe, expect, it } from "vitest";
import { noticeText, unreadableAudioText } from "./noticeText";

describe("an error's text in a notice", () => {
  it.each([
    [new TypeError("Load failed"), "Kunde inte nå molntjänsten. Kontrollera internetanslutningen."],
    [new TypeError("Failed to fetch"), "Kunde inte nå molntjänsten. Kontrollera internetanslutningen."],
    [
      new TypeError("Could not connect to the server."),
      "Kunde inte nå molntjänsten. Kontrollera internetanslutningen.",
    ],
    [new DOMException("The operation was aborted.", "AbortError"), "Begäran avbröts."],
    [new DOMException("signal timed out", "TimeoutError"), "Tjänsten svarade inte i tid."],
    [new SyntaxError("JSON Parse error: Unrecognized token '<'"), "Tjänsten gav ett svar som inte gick att läsa."],
    [
      new SyntaxError(`Unexpected token '<', "<html>" is not valid JSON`),
      "Tjänsten gav ett svar som inte gick att läsa.",
    ],
  ])("%s", (error, text) => {
    expect(noticeText(error)).toBe(text);
  });

  it("keeps the program's own and the native side's texts, and says nothing for nothing", () => {
    expect(noticeText(new Error("Kunde inte ladda upp: trasig"))).toBe("Kunde inte ladda upp: trasig");
    expect(noticeText("Disken är full.")).toBe("Disken är full.");
    expect(noticeText(null)).toBe("");
  });
});

describe("a recording that could not be read", () => {
  it.each([
    ["Filen finns inte.", "Kunde inte läsa ljudfilen: /data/recordings/m.wav (Filen finns inte.)"],
    ["  ", "Kunde inte läsa ljudfilen: /data/recordings/m.wav"],
  ])("with the reason %j", (reason, text) => {
    expect(unreadableAudioText("/data/recordings/m.wav", reason)).toBe(text);
  });
});
