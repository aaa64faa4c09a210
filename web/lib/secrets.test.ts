import { describe, expect, it } from "vitest";
import { createSecretRegistry } from "./secrets";

const token = "sess_9f8e7d6c5b4a3f2e1d0c";

describe("the page's secrets", () => {
  it.each([
    [
      "a server's detail",
      `Re-analys misslyckades: Ogiltig token: ${token}`,
      "Re-analys misslyckades: Ogiltig token: <nyckel>",
    ],
    ["a header without its scheme", `Authorization: ${token}`, "Authorization: <nyckel>"],
    ["a name and a colon", `token: ${token}`, "token: <nyckel>"],
    ["a name and a blank", `access_token ${token}`, "access_token <nyckel>"],
    ["an API key header", `x-api-key: ${token}`, "x-api-key: <nyckel>"],
    ["a cookie", `session=${token}; Path=/`, "session=<nyckel>; Path=/"],
    ["inside a sentence", `Sessionen ${token} har gått ut`, "Sessionen <nyckel> har gått ut"],
    ["glued to other text", `x${token}y`, "x<nyckel>y"],
    ["twice", `${token}/${token}`, "<nyckel>/<nyckel>"],
  ])("%s", (_, text, clean) => {
    const secrets = createSecretRegistry();
    secrets.remember(token);
    expect(secrets.clean(text)).toBe(clean);
  });

  it("knows a secret also as an address or JSON writes it, and every secret held before", () => {
    const secrets = createSecretRegistry();
    const odd = 'ab+cd/ef=="gh';
    secrets.remember(odd);
    secrets.remember(token);
    expect(secrets.clean(`GET /x?t=${encodeURIComponent(odd)} 401`)).toBe("GET /x?t=<nyckel> 401");
    expect(secrets.clean(JSON.stringify({ token: odd }))).toBe('{"token":"<nyckel>"}');
    expect(secrets.clean(`${odd} ${token}`)).toBe("<nyckel> <nyckel>");
  });

  it("takes a secret inside a longer one with the longer one", () => {
    const secrets = createSecretRegistry();
    secrets.remember("abcdefgh");
    secrets.remember("abcdefgh-ijklmnop");
    expect(secrets.clean("abcdefgh-ijklmnop och abcdefgh")).toBe("<nyckel> och <nyckel>");
  });

  it("does not take a value shorter than 8 characters for a secret", () => {
    const secrets = createSecretRegistry();
    for (const value of ["1234567", "", null, undefined]) secrets.remember(value);
    expect(secrets.clean("kod 1234567 gäller")).toBe("kod 1234567 gäller");
  });
});
