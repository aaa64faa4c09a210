// The unit tests' stand-in for the bridge the shell injects (window.__vokt): scripted answers,
// answers held until the test releases them, native events, and the list of calls. Unless a
// test scripts it, `start_recording` answers a new session key each time, as the native side does.
import type { NativeEvent } from "./bridge";
import type { CommandArgs, CommandName, CommandResult } from "./contract";

export interface BridgeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Answer = (args: Record<string, unknown> | undefined, call: BridgeCall) => unknown;

// A scripted answer of a command: its result, or a function of its arguments that gives it.
export type ScriptedAnswer<C extends CommandName> =
  CommandResult<C> | ((args: CommandArgs<C>, call: BridgeCall) => CommandResult<C> | Promise<CommandResult<C>>);
type Listener = (event: NativeEvent<unknown>) => void;

interface PendingCall {
  call: BridgeCall;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

// The calls of one command that wait for the test: each one settles when the test says so,
// oldest first unless a call is named.
export interface HeldCommand<C extends CommandName = CommandName> {
  readonly pending: readonly BridgeCall[];
  // Resolves once `count` calls are waiting.
  waitFor(count?: number): Promise<void>;
  release(value?: CommandResult<C>, index?: number): void;
  fail(text: string, index?: number): void;
  // Stops holding: later calls get the standing answer again.
  stop(): void;
}

export interface FakeBridge {
  readonly calls: BridgeCall[];
  callsOf(command: string): (Record<string, unknown> | undefined)[];
  // A standing answer: a value, or a function of the arguments whose result (or thrown error
  // text) is the answer; either is of the contract's result type.
  answer<C extends CommandName>(command: C, answer: ScriptedAnswer<C>): FakeBridge;
  // Every later call of the command rejects with the text.
  fail(command: CommandName, text: string): FakeBridge;
  hold<C extends CommandName>(command: C): HeldCommand<C>;
  emit(event: string, payload?: unknown): number;
  listenerCount(event: string): number;
  uninstall(): void;
}

export interface FakeBridgeOptions {
  version?: string;
  // Answers for commands the test does not script: null by default.
  fallback?: Answer;
}

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const calls: BridgeCall[] = [];
  const answers = new Map<string, Answer>();
  const held = new Map<string, { queue: PendingCall[]; waiters: (() => void)[] }>();
  const listeners = new Map<string, Set<Listener>>();
  const fallback: Answer = options.fallback ?? (() => null);
  // As the native side: each start answers a new session key (a microsecond stamp).
  let lastSessionKey = 1_700_000_000_000_000;
  answers.set("start_recording", () => String((lastSessionKey += 1_000_000)));

  function settle(answer: Answer, call: BridgeCall): Promise<unknown> {
    try {
      return Promise.resolve(answer(call.args, call)).catch((error: unknown) => Promise.reject(errorText(error)));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
  }

  const vokt = {
    version: options.version ?? "0.12.6",
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
      const call = { command, args };
      calls.push(call);
      const hold = held.get(command);
      if (hold) {
        return new Promise((resolve, reject) => {
          hold.queue.push({ call, resolve, reject });
          for (const wake of hold.waiters.splice(0)) wake();
        });
      }
      return settle(answers.get(command) ?? fallback, call);
    },
    listen(event: string, callback: Listener): () => void {
      const set = listeners.get(event) ?? new Set<Listener>();
      listeners.set(event, set);
      const entry: Listener = (message) => callback(message);
      set.add(entry);
      return () => set.delete(entry);
    },
  };

  const scope = globalThis as unknown as { window?: Record<string, unknown> };
  const createdWindow = scope.window === undefined;
  if (createdWindow) scope.window = {};
  const target = scope.window as Record<string, unknown>;
  const before = target.__vokt;
  target.__vokt = vokt;

  const fake: FakeBridge = {
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    answer(command, answer) {
      answers.set(command, typeof answer === "function" ? (answer as Answer) : () => answer);
      return fake;
    },
    fail(command, text) {
      answers.set(command, () => Promise.reject(text));
      return fake;
    },
    hold(command) {
      const entry = { queue: [] as PendingCall[], waiters: [] as (() => void)[] };
      held.set(command, entry);
      const take = (index = 0) => {
        const [pending] = entry.queue.splice(index, 1);
        if (!pending) throw new Error(`no held call of ${command} to settle`);
        return pending;
      };
      return {
        get pending() {
          return entry.queue.map((p) => p.call);
        },
        waitFor(count = 1) {
          return new Promise<void>((resolve) => {
            const check = () => (entry.queue.length >= count ? resolve() : entry.waiters.push(check));
            check();
          });
        },
        release(value = null, index) {
          take(index).resolve(value);
        },
        fail(text, index) {
          take(index).reject(text);
        },
        stop() {
          if (held.get(command) === entry) held.delete(command);
        },
      };
    },
    emit(event, payload = null) {
      const set = [...(listeners.get(event) ?? [])];
      for (const listener of set) listener({ event, payload });
      return set.length;
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall() {
      if (createdWindow) delete scope.window;
      else if (before === undefined) delete target.__vokt;
      else target.__vokt = before;
    },
  };
  return fake;
}
