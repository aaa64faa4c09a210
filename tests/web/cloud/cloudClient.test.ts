// The cloud client in chromium against the fake cloud service: real fetch, FormData, CORS and
// abort, checked by what the service receives.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { partBytes, type RecordedRequest } from "../fake-cloud/index.ts";
import { openClientPage, type ClientPage } from "./page.ts";

let client: ClientPage;
let api: string;

beforeAll(async () => {
  client = await openClientPage();
  api = client.cloud.apiBase;
  await client.run(`vt.stores.useAuthStore.getState().setSession("tok-1", { id: "u1", email: "anna@example.se" }, 4102444800)`);
});
afterAll(async () => client?.close());
beforeEach(async () => {
  await client.cloud.reset();
  await client.run(`vt.stores.useSettingsStore.setState({ transcriptionLanguage: "sv", backendUrl: ${JSON.stringify(client.cloud.url)} })`);
});

async function only(method: string): Promise<RecordedRequest> {
  const requests = (await client.cloud.requests()).filter((r) => r.method === method);
  expect(requests).toHaveLength(1);
  return requests[0]!;
}

const wav = "new Uint8Array([82,73,70,70,0,1,2,3,254,255,0,13,10,45,45])";
const wavBytes = Buffer.from([82, 73, 70, 70, 0, 1, 2, 3, 254, 255, 0, 13, 10, 45, 45]);

describe("transcribe-chunk", () => {
  it("sends file, language, speaker and start in order with the bearer token", async () => {
    const out = await client.run(`vt.api.transcribeChunk(${wav}, "MÖTET", 0.1 + 0.2, "tok-1")`);
    expect(out).toMatchObject({
      ok: true,
      value: { text: expect.stringMatching(/^Hej från molnet, MÖTET vid 0\.30000000000000004, bit \d+\.$/) },
    });
    const request = await only("POST");
    expect(request.path).toBe("/api/v1/transcribe-chunk");
    expect(request.headers.authorization).toBe("Bearer tok-1");
    expect(request.headers.origin).toBe(client.origin);
    const parts = request.parts!;
    expect(parts.map((p) => p.name)).toEqual(["file", "language", "speaker", "start"]);
    expect(parts[0]).toMatchObject({ filename: "chunk.wav", contentType: "audio/wav" });
    expect(partBytes(parts[0]!)).toEqual(wavBytes);
    expect(parts.slice(1).map((p) => p.text)).toEqual(["sv", "MÖTET", "0.30000000000000004"]);
  });

  it("sends no start part without a start, an ArrayBuffer unchanged, and the language read at call time", async () => {
    await client.run(`vt.stores.useSettingsStore.setState({ transcriptionLanguage: "en" })`);
    await client.run(`vt.api.transcribeChunk(${wav}.buffer, "DU", undefined, "tok-1")`);
    await client.run(`vt.stores.useSettingsStore.setState({ transcriptionLanguage: "" })`);
    await client.run(`vt.api.transcribeChunk(${wav}, "DU", 12, "tok-1")`);
    const [first, second] = await client.cloud.requests();
    expect(first!.parts!.map((p) => [p.name, p.text])).toEqual([["file", null], ["language", "en"], ["speaker", "DU"]]);
    expect(partBytes(first!.parts![0]!)).toEqual(wavBytes);
    expect(second!.parts!.map((p) => p.text).slice(1)).toEqual(["sv", "DU", "12"]);
  });

  it.each([
    [500, "boom", "Chunk-transkribering misslyckades: boom"],
    [503, { detail: "" }, 'Chunk-transkribering misslyckades: {"detail":""}'],
    [502, "", "Chunk-transkribering misslyckades: "],
  ])("status %s becomes a ChunkHttpError", async (status, body, message) => {
    await client.cloud.script({ path: "/api/v1/transcribe-chunk" }, { status, body });
    const out = await client.run(`vt.api.transcribeChunk(${wav}, "DU", 1, "tok-1")`);
    expect(out.error).toMatchObject({ name: "ChunkHttpError", message, status });
  });

  it("a refused session is an UnauthorizedError", async () => {
    await client.cloud.script({ path: "/api/v1/transcribe-chunk" }, { status: 401, body: { detail: "Ogiltig token" } });
    const out = await client.run(`vt.api.transcribeChunk(${wav}, "DU", 1, "tok-1")`);
    expect(out.error).toMatchObject({ name: "UnauthorizedError", message: "Unauthorized: Ogiltig token" });
  });

  it("an answer cut off mid-body fails as the platform's error", async () => {
    await client.cloud.script({ path: "/api/v1/transcribe-chunk" }, { status: 200, body: { text: "x".repeat(4000) }, dropMidBody: true });
    const out = await client.run(`vt.api.transcribeChunk(${wav}, "DU", 1, "tok-1")`);
    expect(out.ok).toBe(false);
    expect(out.error!.isTypeError).toBe(true);
  });

  it("an error answer cut off mid-body still gives its status text", async () => {
    await client.cloud.script({ path: "/api/v1/transcribe-chunk" }, { status: 500, body: { detail: "x".repeat(4000) }, dropMidBody: true });
    const out = await client.run(`vt.api.transcribeChunk(${wav}, "DU", 1, "tok-1")`);
    expect(out.error).toMatchObject({ name: "ChunkHttpError", status: 500 });
    expect(out.error!.message.startsWith("Chunk-transkribering misslyckades: ")).toBe(true);
  });
});

describe("jobs", () => {
  it("POST /jobs: the file first, then the fields in order, with the idempotency key", async () => {
    const fields = `[["retention_policy","24h"],["template_id","general"],["perform_analysis","true"],["language","sv"],["persist","false"],["async","true"]]`;
    const out = await client.run(
      `vt.api.postJob(vt.api.cloudApiBase(), { bytes: ${wav}, name: "session_1.wav", type: "audio/wav" }, ${fields}, "tok-1", "key-9").then(async (r) => [r.status, await r.json()])`,
    );
    // "async" makes the fake service keep the job and answer it unfinished.
    expect(out.value[0]).toBe(202);
    expect(out.value[1]).toMatchObject({ id: "async-job-1", status: "PENDING" });
    const request = await only("POST");
    expect(request.headers["x-idempotency-key"]).toBe("key-9");
    expect(request.headers.authorization).toBe("Bearer tok-1");
    expect(request.parts!.map((p) => [p.name, p.text ?? p.filename])).toEqual([
      ["file", "session_1.wav"], ["retention_policy", "24h"], ["template_id", "general"], ["perform_analysis", "true"],
      ["language", "sv"], ["persist", "false"], ["async", "true"],
    ]);
    expect(partBytes(request.parts![0]!)).toEqual(wavBytes);
  });

  it("POST /jobs without a key sends no key header", async () => {
    await client.run(`vt.api.postJob(vt.api.cloudApiBase(), { bytes: ${wav}, name: "a.wav", type: "audio/wav" }, [], "tok-1")`);
    expect((await only("POST")).headers["x-idempotency-key"]).toBeUndefined();
  });

  it("the long poll encodes the id and sends the wait", async () => {
    const out = await client.run(`vt.api.longPollJob(vt.api.cloudApiBase(), "a/b?c", 20, "tok-1")`);
    expect(out.value).toMatchObject({ kind: "job", job: { id: "a/b?c" } });
    const request = await only("GET");
    expect(request.rawUrl).toBe("/api/v1/jobs/a%2Fb%3Fc?wait=20");
    expect(request.headers.authorization).toBe("Bearer tok-1");
  });

  it.each([
    ["404", { status: 404, body: { detail: "borta" } }, { ok: true, value: { kind: "gone" } }],
    ["503", { status: 503, body: "upptagen" }, { ok: true, value: { kind: "retry", status: 503 } }],
    ["401", { status: 401, body: { detail: "utgången" } }, { ok: false, error: { name: "UnauthorizedError", message: "Unauthorized: utgången" } }],
    ["a body cut off", { status: 200, body: { id: "j", status: "PENDING", pad: "x".repeat(4000) }, dropMidBody: true },
      { ok: true, value: { kind: "no_answer" } }],
    ["a dropped connection", { destroy: true }, { ok: true, value: { kind: "no_answer" } }],
  ])("the long poll answer: %s", async (_name, answer, expected) => {
    // the browser may try a dropped request once more by itself
    await client.cloud.script({ pathPrefix: "/api/v1/jobs/", times: 3 }, answer);
    expect(await client.run(`vt.api.longPollJob(vt.api.cloudApiBase(), "j", 5, "tok-1")`)).toMatchObject(expected);
  });

  it("GET /jobs/{id} encodes the id; failures carry the detail", async () => {
    await client.run(`vt.api.getJob("../system/config", "tok-1")`);
    expect((await only("GET")).rawUrl).toBe("/api/v1/jobs/..%2Fsystem%2Fconfig");
    await client.cloud.script({ pathPrefix: "/api/v1/jobs/" }, { status: 500, body: { detail: "trasig" } });
    expect((await client.run(`vt.api.getJob("j", "tok-1")`)).error!.message).toBe("Misslyckades att hämta jobb: trasig");
    await client.cloud.script({ pathPrefix: "/api/v1/jobs/", times: 3 }, { destroy: true });
    expect((await client.run(`vt.api.getJob("j", "tok-1")`)).error!.isTypeError).toBe(true);
  });

  it("reanalyze sends one template field; 404 is CloudJobNotFoundError", async () => {
    const out = await client.run(`vt.api.reanalyzeJob("job 7", "board", "tok-1")`);
    expect(out.value.analysis.summary).toBe("Ett kort möte.");
    const request = await only("POST");
    expect(request.path).toBe("/api/v1/jobs/job%207/reanalyze");
    expect(request.parts!.map((p) => [p.name, p.text])).toEqual([["template_id", "board"]]);
    await client.run(`vt.api.reanalyzeJob("j", undefined, "tok-1")`);
    expect((await client.cloud.requests())[1]!.parts![0]!.text).toBe("general");

    const cases: [number, string, string][] = [
      [404, "CloudJobNotFoundError", "Re-analys (moln) misslyckades: finns ej"],
      [401, "UnauthorizedError", "Unauthorized: finns ej"],
      [500, "Error", "Re-analys (moln) misslyckades: finns ej"],
    ];
    for (const [status, name, message] of cases) {
      await client.cloud.script({ path: "/api/v1/jobs/j/reanalyze" }, { status, body: { detail: "finns ej" } });
      expect((await client.run(`vt.api.reanalyzeJob("j", "general", "tok-1")`)).error).toMatchObject({ name, message });
    }
  });
});

describe("analyze", () => {
  const naming = (extra: number) =>
    `{ turns: [{ speaker: "DU", text: "a".repeat(${250_000 - 2 - 3 - extra}), start: 1.5 }], participantHints: ["Eva"] }`;

  it("sends text and template as JSON with the key; naming up to 250,000 characters", async () => {
    await client.run(`vt.api.reanalyzeTranscript("Hej då", "general", "tok-1", { idempotencyKey: "k-1", naming: ${naming(0)} })`);
    const request = await only("POST");
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers["x-idempotency-key"]).toBe("k-1");
    expect(Object.keys(request.json as object)).toEqual(["text", "template_id", "turns", "participant_hints", "name_speakers"]);
    expect(request.json).toMatchObject({ text: "Hej då", template_id: "general", participant_hints: ["Eva"], name_speakers: true });
    expect((request.json as { turns: { start: number }[] }).turns[0]!.start).toBe(1.5);
  });

  it("one character more drops the naming but still asks for the analysis; no key, no header", async () => {
    const out = await client.run(`vt.api.reanalyzeTranscript("Hej", undefined, "tok-1", { naming: ${naming(-1)} })`);
    expect(out.ok).toBe(true);
    const request = await only("POST");
    expect(request.bodyText).toBe('{"text":"Hej","template_id":"general"}');
    expect(request.headers["x-idempotency-key"]).toBeUndefined();
    await client.cloud.reset();
    await client.run(`vt.api.reanalyzeTranscript("Hej", "general", "tok-1", { naming: { turns: [], participantHints: ["Eva"] } })`);
    expect((await only("POST")).bodyText).toBe('{"text":"Hej","template_id":"general"}');
  });

  it.each([
    [{ status: 413, body: { detail: "texten är för lång" } }, { status: 413, message: "För stort: texten är för lång", conflict: null }],
    [{ status: 409, body: { detail: "x" }, errorCode: "idempotency_key_reused" }, { status: 409, conflict: "idempotency_key_reused" }],
    [{ status: 409, body: { detail: "Analysen pågår redan" } }, { status: 409, conflict: "request_in_progress", detail: "Analysen pågår redan" }],
    [{ status: 409, body: "konflikt" }, { status: 409, conflict: null, message: "Re-analys misslyckades: konflikt" }],
    [{ status: 500, body: "", errorCode: "request_in_progress" }, { status: 500, conflict: null }],
  ])("answer %j", async (answer, expected) => {
    await client.cloud.script({ path: "/api/v1/analyze" }, answer);
    const out = await client.run(`vt.api.reanalyzeTranscript("T", "general", "tok-1")`);
    expect(out.error).toMatchObject({ name: "AnalyzeHttpError", ...expected });
  });

  it("a refused session is an UnauthorizedError", async () => {
    await client.cloud.script({ path: "/api/v1/analyze" }, { status: 401, body: { detail: "nej" } });
    const out = await client.run(`vt.api.reanalyzeTranscript("T", "general", "tok-1")`);
    expect(out.error).toMatchObject({ name: "UnauthorizedError", message: "Unauthorized: nej" });
  });

  it("a 413 is classified file_too_large; a network failure passes unchanged", async () => {
    await client.cloud.script({ path: "/api/v1/analyze" }, { status: 413, body: { detail: "stor" } });
    const slug = await client.run(`vt.api.reanalyzeTranscript("T", "general", "tok-1").catch((e) => vt.api.errorSlug(e))`);
    expect(slug.value).toBe("file_too_large");
    await client.cloud.script({ path: "/api/v1/analyze", times: 3 }, { destroy: true });
    expect((await client.run(`vt.api.reanalyzeTranscript("T", "general", "tok-1")`)).error!.isTypeError).toBe(true);
  });

  it("analyzeWithRetry keeps the key across a running request and then succeeds", async () => {
    await client.cloud.script(
      { path: "/api/v1/analyze", times: 2 },
      { status: 409, body: { detail: "pågår" }, errorCode: "request_in_progress" },
    );
    const out = await client.run(`vt.analyze.analyzeWithRetry({ text: "T", templateId: "general", token: "tok-1",
      keys: new vt.analyze.AnalyzeKeyStore(), sleep: async () => {},
      call: (text, template, token, options) => vt.api.reanalyzeTranscript(text, template, token, options) })`);
    expect(out.value.summary).toBe("Ett kort möte.");
    const keys = (await client.cloud.requests()).map((r) => r.headers["x-idempotency-key"]);
    expect(keys).toHaveLength(3);
    expect(new Set(keys).size).toBe(1);
    expect(keys[0]).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe("speakers, diarization and live sessions", () => {
  it("identify-speakers sends turns and hints; errors carry their texts", async () => {
    await client.cloud.script({ path: "/api/v1/identify-speakers" }, { status: 200, body: { speaker_map: { "MÖTET 1": "Bo" } } });
    const out = await client.run(
      `vt.speakerMap.identifySpeakerNames([{ speaker: "sys", text: " Hej ", start_time: 2 }, { speaker: "MOLN", text: "x" }], ["Bo"], "tok-1")`,
    );
    expect(out.value).toEqual({ "MÖTET 1": "Bo" });
    const request = await only("POST");
    expect(request.bodyText).toBe('{"turns":[{"speaker":"MÖTET","text":"Hej","start":2}],"participant_hints":["Bo"]}');
    expect(request.headers["content-type"]).toBe("application/json");
    for (const [status, message] of [[401, "Unauthorized: d"], [413, "För stort: d"], [500, "Talaridentifiering misslyckades: d"]] as const) {
      await client.cloud.script({ path: "/api/v1/identify-speakers" }, { status, body: { detail: "d" } });
      const { error } = await client.run(`vt.api.identifySpeakers([], [], "tok-1")`);
      expect([error!.name === "UnauthorizedError", error!.message]).toEqual([status === 401, message]);
    }
  });

  it("diarize sends meeting.wav; errors by status; a missing list is empty", async () => {
    const out = await client.run(`vt.api.postDiarize(${wav}, "tok-1", (s) => { window.diarizeStatus = s; })`);
    expect(out.value).toEqual([{ start: 0, end: 2, speaker: "MÖTET 1" }]);
    const request = await only("POST");
    expect(request.parts!.map((p) => [p.name, p.filename, p.contentType])).toEqual([["file", "meeting.wav", "audio/wav"]]);
    expect(partBytes(request.parts![0]!)).toEqual(wavBytes);
    const cases = [[401, "Unauthorized: d"], [413, "För stort: d"], [503, "Otillgänglig: d"], [500, "Diarisering misslyckades: d"]] as const;
    for (const [status, message] of cases) {
      await client.cloud.script({ path: "/api/v1/diarize" }, { status, body: { detail: "d" } });
      const { error } = await client.run(`vt.api.postDiarize(${wav}, "tok-1")`);
      expect([error!.name === "UnauthorizedError", error!.message]).toEqual([status === 401, message]);
    }
    await client.cloud.script({ path: "/api/v1/diarize" }, { status: 200, body: { turns: "none" } });
    expect((await client.run(`vt.api.postDiarize(${wav}, "tok-1")`)).value).toEqual([]);
  });

  it.each([
    [503, { ok: true, value: { granted: false, id: null, url: null, reason: "disabled" } }],
    [429, { ok: true, value: { granted: false, id: null, url: null, reason: "rate_limited" } }],
    [401, { ok: false, error: { name: "UnauthorizedError", message: "Unauthorized: d" } }],
    [500, { ok: false, error: { message: "Live-mintning misslyckades: d" } }],
  ])("live-diarize answering %s", async (status, expected) => {
    await client.cloud.script({ path: "/api/v1/live-diarize" }, { status, body: { detail: "d" } });
    expect(await client.run(`vt.api.mintLiveSession("tok-1")`)).toMatchObject(expected);
  });

  it("a granted live session's WebSocket carries frames out and speaker messages in", async () => {
    await client.cloud.scriptSocket({
      afterFrames: [{ frames: 2, json: { type: "diarization_speaker_start", data: { speaker: "A", timestamp: 1 } } }],
    });
    const out = await client.run(`(async () => {
      const grant = await vt.api.mintLiveSession("tok-1");
      const ws = new WebSocket(grant.url);
      ws.binaryType = "arraybuffer";
      await new Promise((resolve) => (ws.onopen = resolve));
      const message = new Promise((resolve) => (ws.onmessage = (e) => resolve(JSON.parse(e.data))));
      ws.send(new Float32Array(1600).fill(0.25).buffer);
      ws.send(new Float32Array(1600).buffer);
      const got = await message;
      ws.send(JSON.stringify({ type: "end_of_stream" }));
      ws.close(1000);
      await new Promise((resolve) => (ws.onclose = resolve));
      await vt.api.reconcileLiveSession(grant.id, "tok-1");
      return got;
    })()`);
    expect(out.value).toEqual({ type: "diarization_speaker_start", data: { speaker: "A", timestamp: 1 } });
    const [socket] = await client.cloud.sockets();
    expect(socket).toMatchObject({ path: "/ws/live/live-1", frames: 2, bytes: 12_800, texts: ['{"type":"end_of_stream"}'] });
    expect(Buffer.from(socket!.firstFrameBase64!, "base64").readFloatLE(0)).toBe(0.25);
    const reconcile = (await client.cloud.requests()).find((r) => r.method === "GET")!;
    expect(reconcile.rawUrl).toBe("/api/v1/live-diarize/live-1");
  });

  it("the service can speak first and close or drop the live connection", async () => {
    await client.cloud.scriptSocket({ onOpen: [{ json: { type: "hello" } }], closeAfterMs: 50, closeCode: 4001 });
    await client.cloud.scriptSocket({ terminateAfterMs: 50 });
    const out = await client.run(`(async () => {
      const session = (url) => new Promise((resolve) => {
        const ws = new WebSocket(url);
        const seen = [];
        ws.onmessage = (e) => seen.push(e.data);
        ws.onclose = (e) => resolve({ seen, code: e.code });
      });
      const grant = await vt.api.mintLiveSession("tok-1");
      return [await session(grant.url), await session(grant.url)];
    })()`);
    expect(out.value).toEqual([{ seen: ['{"type":"hello"}'], code: 4001 }, { seen: [], code: 1006 }]);
  });

  it("reconcile encodes the id and reports the status of a failure", async () => {
    await client.cloud.script({ pathPrefix: "/api/v1/live-diarize/" }, { status: 500, body: "nej" });
    expect((await client.run(`vt.api.reconcileLiveSession("a/b", "tok-1")`)).error!.message).toBe("Live-reconcile misslyckades (500).");
    expect((await only("GET")).rawUrl).toBe("/api/v1/live-diarize/a%2Fb");
  });
});

describe("endpoints on the built-in base", () => {
  it("use the built-in base even when the backend setting points elsewhere", async () => {
    await client.run(`vt.stores.useSettingsStore.setState({ backendUrl: "http://127.0.0.1:9/other/" })`);
    expect((await client.run(`vt.api.cloudApiBase()`)).value).toBe("http://127.0.0.1:9/other/api/v1");
    expect((await client.run(`vt.api.builtInApiBase()`)).value).toBe(api);
  });

  it("system config: no authentication, no-cache; register: an empty JSON object", async () => {
    const config = await client.run(`vt.api.fetchSystemConfig(4000)`);
    expect(config.value).toMatchObject({ live_diarize_enabled: true });
    expect((await client.run(`vt.api.registerInstall()`)).value).toBe(true);
    const [get, post] = (await client.cloud.requests()).filter((r) => r.method !== "OPTIONS");
    expect(get!.path).toBe("/api/v1/system/config");
    expect(get!.headers["cache-control"]).toBe("no-cache");
    expect(get!.headers.authorization).toBeUndefined();
    expect([post!.path, post!.bodyText, post!.headers["content-type"], post!.headers.authorization]).toEqual([
      "/api/v1/system/register", "{}", "application/json", undefined,
    ]);
    await client.cloud.script({ path: "/api/v1/system/register" }, { status: 500, body: "" });
    expect((await client.run(`vt.api.registerInstall()`)).value).toBe(false);
  });

  it("a slow config read gives up after its time-out", async () => {
    await client.cloud.script({ path: "/api/v1/system/config" }, { hang: true });
    const out = await client.run(`vt.api.fetchSystemConfig(300)`);
    expect(out.error!.name).toBe("AbortError");
  });

  it("sign-in poll without authentication; refresh with the bearer token", async () => {
    const poll = await client.run(`vt.api.pollDesktopAuth("n-1").then((r) => r.status)`);
    expect(poll.value).toBe(404);
    await client.cloud.script({ path: "/api/v1/auth/desktop-poll" }, { status: 410, body: "" });
    expect((await client.run(`vt.api.pollDesktopAuth("n-1").then((r) => r.status)`)).value).toBe(410);
    const refresh = await client.run(`vt.api.refreshDesktopSession("tok-1").then((r) => r.json())`);
    expect(refresh.value).toMatchObject({ token: "fake-session-token", expires_at: 4102444800 });
    const [first, , third] = await client.cloud.requests();
    expect(first!.rawUrl).toBe("/api/v1/auth/desktop-poll?nonce=n-1");
    expect(first!.headers.authorization).toBeUndefined();
    expect(third!.headers.authorization).toBe("Bearer tok-1");
  });
});

describe("no other host", () => {
  it("the page reached only its own origin and the fake service", () => {
    const foreign = client.hosts.filter((u) => !u.startsWith(client.origin) && !u.startsWith(client.cloud.url));
    expect(foreign).toEqual([]);
  });
});
