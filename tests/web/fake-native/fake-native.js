// A stand-in for the program's native side, injected into the page before any of its scripts
// (playwright's addInitScript). It defines window.__vokt as the shell does: invoke(command, args)
// resolves with a scripted answer or rejects with a plain error text, listen(event, callback)
// registers a listener and returns its removal. Tests steer it through window.__voktFake.
//
// Configuration, read once at start from globalThis.__voktFakeConfig (set by an earlier init
// script): { version, answers: { command: answer }, strict, library }.
// An answer is one of
//   { value: any }                 resolves with the value
//   { error: "text" }              rejects with the text
//   { pending: true }              never settles
//   { fn: "(args, fake) => ..." }  source of a function whose result (or thrown text) is the answer
//   { sequence: [answer, ...] }    one answer per call, the last one repeated
//   { host: true }                 asks the test process (window.__voktFakeHost, see index.ts)
//   { hold: true }                 waits until the test releases the call (fake.release)
// with an optional delayMs. Commands without an answer resolve with null, or reject when strict;
// "plugin:event|emit" and "plugin:event|emit_to" without an answer deliver the event to the
// page's listeners.
//
// With `library` ({ recordings: [Recording], segments: { id: [Segment] } }) the library commands
// without a scripted answer read and write a small library in memory, as the native side does:
// get_recordings (newest first), get_recording_segments, update_recording_segments,
// update_recording_status, the save_* commands and delete_recording_db. `fake.library` is it.
// Unless scripted, start_recording answers a new session key (the start's microseconds since the
// epoch, as the native side names the session's file by it); `fake.sessionKeys` lists them.
(() => {
  const config = globalThis.__voktFakeConfig ?? {};

  const defaults = {
    "plugin:window|is_decorated": { value: false },
    "plugin:window|is_maximized": { value: false },
    "plugin:app|version": { value: config.version ?? "0.12.6" },
    "plugin:app|name": { value: "Vokt" },
    start_recording: { fn: "(_args, fake) => fake.newSessionKey()" },
  };

  const answers = new Map(Object.entries({ ...defaults, ...(config.answers ?? {}) }));
  const sequenceUse = new Map();
  const calls = [];
  const listeners = new Map();
  const waiters = [];
  // Held calls per command, oldest first: { call, resolve, reject }.
  const held = new Map();
  const library = config.library
    ? {
        recordings: copy(config.library.recordings ?? []),
        segments: copy(config.library.segments ?? {}),
      }
    : null;

  const noRow = (id) => `Ingen inspelning med id ${id}`;
  function row(id) {
    const found = library.recordings.find((r) => r.id === id);
    if (!found) throw noRow(id);
    return found;
  }
  function clearInterrupted(recording) {
    if (recording.processing_state === "interrupted") recording.processing_state = null;
  }
  const libraryCommands = {
    get_recordings: () => [...library.recordings].sort((a, b) => String(b.created_at).localeCompare(String(a.created_at))),
    get_recording_segments: ({ recordingId }) =>
      [...(library.segments[recordingId] ?? [])].sort((a, b) => a.start_time - b.start_time),
    update_recording_segments: ({ recordingId, segments }) => {
      const recording = row(recordingId);
      let next = 1 + Math.max(0, ...Object.values(library.segments).flat().map((s) => s.id ?? 0));
      library.segments[recordingId] = segments.map((s) => ({ ...s, id: next++, recording_id: recordingId }));
      recording.has_segments = segments.length > 0;
      clearInterrupted(recording);
      return null;
    },
    update_recording_status: ({ id, status, cloudJobId }) => {
      Object.assign(row(id), { sync_status: status, cloud_job_id: cloudJobId ?? null });
      return null;
    },
    save_analysis_to_db: ({ id, analysis, template }) => {
      Object.assign(row(id), { analysis_json: analysis, ai_template_used: template });
      return null;
    },
    save_cloud_transcript_to_db: ({ id, transcript }) => {
      const recording = row(id);
      recording.cloud_transcript = transcript;
      clearInterrupted(recording);
      return null;
    },
    save_cloud_segments_to_db: ({ id, cloudSegments }) => {
      const recording = row(id);
      recording.cloud_segments = cloudSegments;
      clearInterrupted(recording);
      return null;
    },
    save_speaker_map_to_db: ({ id, speakerMap }) => {
      const recording = library.recordings.find((r) => r.id === id);
      if (recording) recording.speaker_map = speakerMap;
      return null;
    },
    delete_recording_db: ({ id }) => {
      library.recordings = library.recordings.filter((r) => r.id !== id);
      delete library.segments[id];
      return null;
    },
  };

  // A copy as the native side reads it. Bytes (a Uint8Array argument, which the shell's bridge
  // sends beside the JSON) are kept as Base64 text, so that the tests read them as they always did.
  function copy(value) {
    if (value === undefined) return undefined;
    return JSON.parse(
      JSON.stringify(value, (_key, item) => {
        if (!(item instanceof Uint8Array)) return item;
        let binary = "";
        for (let i = 0; i < item.length; i += 0x8000) binary += String.fromCharCode(...item.subarray(i, i + 0x8000));
        return btoa(binary);
      }),
    );
  }

  function pick(command) {
    const answer = answers.get(command);
    if (!answer || !Array.isArray(answer.sequence)) return answer;
    const used = sequenceUse.get(command) ?? 0;
    sequenceUse.set(command, used + 1);
    return answer.sequence[Math.min(used, answer.sequence.length - 1)];
  }

  function settle(answer, command, args) {
    if (!answer) {
      if (config.strict) return Promise.reject(`Okänt kommando: ${command}`);
      return Promise.resolve(null);
    }
    if (answer.pending) return new Promise(() => {});
    if (answer.hold) {
      return new Promise((resolve, reject) => {
        const queue = held.get(command) ?? [];
        held.set(command, queue);
        queue.push({ call: { command, args: copy(args) }, resolve, reject });
      });
    }
    if ("error" in answer) return Promise.reject(String(answer.error));
    if (answer.host) {
      return Promise.resolve(window.__voktFakeHost(command, args)).then((reply) =>
        "error" in reply ? Promise.reject(String(reply.error)) : reply.value,
      );
    }
    if (typeof answer.fn === "string") {
      try {
        return Promise.resolve((0, eval)(`(${answer.fn})`)(args, fake)).catch((error) =>
          Promise.reject(typeof error === "string" ? error : String(error?.message ?? error)),
        );
      } catch (error) {
        return Promise.reject(typeof error === "string" ? error : String(error?.message ?? error));
      }
    }
    return Promise.resolve(copy(answer.value));
  }

  function later(ms, make) {
    return new Promise((resolve) => setTimeout(resolve, ms)).then(make);
  }

  function notifyWaiters() {
    for (let i = waiters.length - 1; i >= 0; i--) {
      const waiter = waiters[i];
      const found = calls.find((call, index) => index >= waiter.from && call.command === waiter.command);
      if (found) {
        waiters.splice(i, 1);
        waiter.resolve(copy(found));
      }
    }
  }

  function answerFromLibrary(command, args) {
    try {
      return Promise.resolve(copy(libraryCommands[command](args ?? {})));
    } catch (error) {
      return Promise.reject(typeof error === "string" ? error : String(error?.message ?? error));
    }
  }

  const sessionKeys = [];
  const fake = {
    calls,
    get sessionKeys() {
      return [...sessionKeys];
    },
    // A key later than every one before, also when two starts fall in one millisecond.
    newSessionKey() {
      const last = sessionKeys.length > 0 ? Number(sessionKeys[sessionKeys.length - 1]) : 0;
      const key = String(Math.max(Date.now() * 1000, last + 1));
      sessionKeys.push(key);
      return key;
    },
    get library() {
      return library ? copy(library) : null;
    },
    // Calls of a command that wait for the test, oldest first.
    heldCalls(command) {
      return copy((held.get(command) ?? []).map((entry) => entry.call));
    },
    // Settles one held call (the oldest unless `index` names another) with an answer of the
    // kinds above ({ value } or { error }); the command stays held for later calls.
    release(command, answer = { value: null }, index = 0) {
      const queue = held.get(command) ?? [];
      const [entry] = queue.splice(index, 1);
      if (!entry) return false;
      if ("error" in answer) entry.reject(String(answer.error));
      else entry.resolve(copy(answer.value));
      return true;
    },
    // Replaces the scripted answer for a command.
    answer(command, answer) {
      answers.set(command, answer);
      sequenceUse.delete(command);
    },
    // Delivers a native event to every listener registered for it; returns how many got it.
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return 0;
      const current = [...set];
      for (const callback of current) callback({ event, payload: copy(payload) });
      return current.length;
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    callsOf(command) {
      return copy(calls.filter((call) => call.command === command));
    },
    // Resolves with the first call of the command made at or after call index `from`.
    waitForCall(command, from = 0) {
      return new Promise((resolve) => {
        waiters.push({ command, from, resolve });
        notifyWaiters();
      });
    },
  };

  Object.defineProperty(window, "__voktFake", { value: fake, configurable: false });
  Object.defineProperty(window, "__vokt", {
    configurable: false,
    value: Object.freeze({
      version: config.version ?? "0.12.6",
      invoke(command, args) {
        const call = { command, args: copy(args ?? {}) };
        calls.push(call);
        notifyWaiters();
        const answer = pick(command);
        if (!answer && library && command in libraryCommands) return answerFromLibrary(command, call.args);
        // An event the page emits reaches the page's own listeners too, as with the real shell.
        if (!answer && (command === "plugin:event|emit" || command === "plugin:event|emit_to")) {
          queueMicrotask(() => fake.emit(call.args.event, call.args.payload));
          return Promise.resolve(null);
        }
        const delay = answer?.delayMs ?? 0;
        return delay > 0 ? later(delay, () => settle(answer, command, call.args)) : settle(answer, command, call.args);
      },
      listen(event, callback) {
        let set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Set()));
        const entry = (message) => callback(message);
        set.add(entry);
        return () => set.delete(entry);
      },
    }),
  });
})();
