// A stand-in for the program's native side, injected into the page before any of its scripts
// (playwright's addInitScript). It defines window.__vokt as the shell does: invoke(command, args)
// resolves with a scripted answer or rejects with a plain error text, listen(event, callback)
// registers a listener and returns its removal. Tests steer it through window.__voktFake.
//
// Configuration, read once at start from globalThis.__voktFakeConfig (set by an earlier init
// script): { version, answers: { command: answer }, strict }.
// An answer is one of
//   { value: any }                 resolves with the value
//   { error: "text" }              rejects with the text
//   { pending: true }              never settles
//   { fn: "(args, fake) => ..." }  source of a function whose result (or thrown text) is the answer
//   { sequence: [answer, ...] }    one answer per call, the last one repeated
//   { host: true }                 asks the test process (window.__voktFakeHost, see index.ts)
// with an optional delayMs. Commands without an answer resolve with null, or reject when strict;
// "plugin:event|emit" and "plugin:event|emit_to" without an answer deliver the event to the
// page's listeners.
(() => {
  const config = globalThis.__voktFakeConfig ?? {};

  const defaults = {
    "plugin:window|is_decorated": { value: false },
    "plugin:window|is_maximized": { value: false },
    "plugin:app|version": { value: config.version ?? "0.12.6" },
    "plugin:app|name": { value: "Vokt" },
  };

  const answers = new Map(Object.entries({ ...defaults, ...(config.answers ?? {}) }));
  const sequenceUse = new Map();
  const calls = [];
  const listeners = new Map();
  const waiters = [];

  function copy(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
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

  const fake = {
    calls,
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
