import { describe, expect, it } from "vitest";
import { normalizeApiBase } from "./apiBase";
import { namingChars, PROTOCOL_NAMING_MAX_CHARS, uploadHttpError } from "./api";
import {
  analyzeConflictKind,
  ChunkHttpError,
  CloudJobNotFoundError,
  errorSlug,
  isRetryableChunkError,
  MissingTokenError,
  UnauthorizedError,
} from "./errors";
import { detailFromBody } from "./http";

describe("API base", () => {
  it.each([
    ["https://api.example.se", "https://api.example.se/api/v1"],
    ["https://api.example.se/", "https://api.example.se/api/v1"],
    ["https://api.example.se/api/v1", "https://api.example.se/api/v1"],
    ["https://api.example.se/api/v1/", "https://api.example.se/api/v1"],
    ["https://api.example.se//", "https://api.example.se//api/v1"],
    ["http://127.0.0.1:8080/prefix", "http://127.0.0.1:8080/prefix/api/v1"],
    ["", "/api/v1"],
  ])("%s -> %s", (address, base) => expect(normalizeApiBase(address)).toBe(base));
});

describe("errorSlug", () => {
  it.each([
    [new UnauthorizedError("inte inloggad."), "unauthorized"],
    [new Error("Unauthorized: bara texten"), "unknown"],
    [new Error("Din session är inte längre giltig"), "unauthorized"],
    [new Error("Fel: Unauthorized"), "unknown"],
    [new Error("För långt: Mötet är 26 minuter."), "file_too_large"],
    [new Error("FÖR STORT: 40 MB"), "file_too_large"],
    [new Error("Re-analys misslyckades: Hastighetsgräns nådd"), "rate_limited"],
    [new Error("Otillgänglig: underhåll"), "unavailable"],
    [new Error("Denna funktion kräver internetanslutning."), "offline"],
    [new Error("network OFFLINE"), "offline"],
    [new Error("Ljudfilen är raderad"), "audio_deleted"],
    [new Error("Kunde inte ladda upp: 500"), "unknown"],
    ["För stort: text value", "file_too_large"],
    [null, "unknown"],
    [undefined, "unknown"],
  ])("%s -> %s", (error, slug) => expect(errorSlug(error)).toBe(slug));

  it("a 413 analysis message is a size slug", () => {
    expect(errorSlug(new Error("För stort: texten är för lång"))).toBe("file_too_large");
  });
});

describe("analyzeConflictKind", () => {
  it.each([
    ["request_in_progress", "x", "request_in_progress"],
    ["idempotency_key_reused", "pågår", "idempotency_key_reused"],
    [null, "Analysen PÅGÅR redan", "request_in_progress"],
    [null, "Nyckeln är REDAN ANVÄND", "idempotency_key_reused"],
    ["other_code", "skicka med en ny nyckel", "idempotency_key_reused"],
    [null, "konflikt", null],
    [undefined, "", null],
  ] as const)("code %s detail %s -> %s", (code, detail, kind) => {
    expect(analyzeConflictKind(code, detail)).toBe(kind);
  });
});

describe("isRetryableChunkError", () => {
  it.each<[unknown, boolean]>([
    [new MissingTokenError(), false],
    [new UnauthorizedError("utgången"), false],
    ...[408, 500, 502, 503, 504].map((s) => [new ChunkHttpError("x", s), true] as [unknown, boolean]),
    ...[400, 401, 403, 413, 429, 501].map((s) => [new ChunkHttpError("x", s), false] as [unknown, boolean]),
    [new TypeError("Failed to fetch"), true],
    ["text", true],
  ])("%s -> %s", (error, retry) => expect(isRetryableChunkError(error)).toBe(retry));

  it("the classes carry their names and texts", () => {
    expect(new MissingTokenError().message).toBe("Ingen autentiseringstoken");
    expect(new CloudJobNotFoundError("borta").message).toBe("Re-analys (moln) misslyckades: borta");
    expect([new ChunkHttpError("m", 1).name, new CloudJobNotFoundError("").name]).toEqual([
      "ChunkHttpError",
      "CloudJobNotFoundError",
    ]);
  });
});

describe("namingChars", () => {
  const naming = (textLength: number) => ({
    turns: [{ speaker: "DU", text: "å".repeat(textLength), start: 0 }],
    participantHints: ["Eva", "Bo"],
  });
  const fixed = 2 + 3 + 2;
  it("counts texts, speakers and hints", () => {
    expect(namingChars(naming(10))).toBe(10 + fixed);
    expect(namingChars({ turns: [{ speaker: "MÖTET 1", text: "😀", start: null }], participantHints: [] })).toBe(9);
  });
  it("the limit is 250,000", () => {
    expect(PROTOCOL_NAMING_MAX_CHARS).toBe(250_000);
    expect(namingChars(naming(250_000 - fixed))).toBe(250_000);
  });
});

describe("error details", () => {
  it.each([
    ['{"detail":"Ingen plats"}', "Ingen plats"],
    ['{"detail":""}', '{"detail":""}'],
    ['{"message":"x"}', '{"message":"x"}'],
    ['{"detail":[{"loc":"a"}]}', '[{"loc":"a"}]'],
    ["plain text", "plain text"],
    ["", ""],
    ["[1]", "[1]"],
  ])("%s -> %s", (body, detail) => expect(detailFromBody(body)).toBe(detail));

  it.each([
    [401, '{"detail":"x"}', "Unauthorized: x"],
    [413, '{"detail":"För långt: 30 min"}', "För långt: 30 min"],
    [413, "big", "För stort: big"],
    [500, "boom", "Kunde inte ladda upp: boom"],
  ])("upload error %s %s", (status, body, message) => expect(uploadHttpError(status, body).message).toBe(message));
});
