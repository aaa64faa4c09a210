import { describe, expect, it } from "vitest";
import { trimChunkOverlap } from "./chunkOverlap";

describe("trimChunkOverlap", () => {
  it.each([
    ["vi ses på måndag klockan tio", "Klockan tio, då börjar vi", "då börjar vi"],
    ["Det var allt. Tack", "Tack så mycket", "Tack så mycket"],
    ["a b c d e f g", "b c d e f g h", "h"],
    ["a b c d e f g", "a b c d e f g h", "a b c d e f g h"],
    ["x a b c d e f", "A, B! c? d; e: f. slut", "slut"],
    ["och sedan går vi vidare", "går vi vidare", ""],
    ["  ett   två  ", "ett två tre", "tre"],
    ["ett två", "  ett  två   tre  fyra", "tre fyra"],
    ["", "hej då", "hej då"],
    ["hej", "   ", "   "],
    ["helt annat", "inget gemensamt här", "inget gemensamt här"],
  ])("%j then %j gives %j", (previous, next, result) => {
    expect(trimChunkOverlap(previous, next)).toBe(result);
  });
});
