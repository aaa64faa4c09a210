import { beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../../stores/memoryStorage.testutil";
import { createGate, type Gate, type GateDeps } from "./gateCheck";

// Waits for an event, however loaded the machine is.
const patience = { timeout: 30_000 };

let gate: typeof import("./gateCheck");
let check: Gate["check"];
let storage: MemoryStorage;
let applied: unknown[];
let registerAnswer: () => Promise<boolean>;
let configAnswers: (() => Promise<unknown>)[];
let deps: GateDeps;

beforeEach(async () => {
  gate = await import("./gateCheck");
  storage = new MemoryStorage();
  applied = [];
  registerAnswer = async () => true;
  configAnswers = [];
  deps = {
    fetchConfig: vi.fn((_timeout?: number) =>
      (configAnswers.shift() ?? (() => Promise.reject(new Error("offline"))))(),
    ),
    register: vi.fn(() => registerAnswer()),
    applyConfig: (c) => void applied.push(c),
    storage,
  };
  check = createGate(deps).check;
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("gate decision", () => {
  it.each([
    [{}, "READY", ""],
    [{ maintenance_mode: false, min_version: "0.12.6" }, "READY", ""],
    [{ maintenance_mode: 0 }, "READY", ""],
    [{ maintenance_mode: null }, "READY", ""],
    [{ maintenance_mode: "" }, "READY", ""],
    [{ maintenance_mode: true, message: "" }, "UPDATE_REQUIRED", "Vokt genomgår tillfälligt underhåll."],
    [{ maintenance_mode: "ja", message: "Vi uppgraderar." }, "UPDATE_REQUIRED", "Vi uppgraderar."],
    [{ maintenance_mode: 1 }, "UPDATE_REQUIRED", "Vokt genomgår tillfälligt underhåll."],
    [{ min_version: "0.12.7" }, "UPDATE_REQUIRED", ""],
    [{ min_version: "0.12" }, "READY", ""],
    [{ min_version: "0.12.6.0" }, "READY", ""],
    [{ min_version: 1 }, "READY", ""],
  ])("%j gives %s", (config, state, message) => {
    expect(gate.decideGate(config)).toEqual({ state, message });
  });
});

describe("gate check", () => {
  it("first start offline: marker set, registration kept due, interface opens, config fetched again", async () => {
    registerAnswer = () => Promise.reject(new TypeError("offline"));
    await expect(check()).resolves.toEqual({ state: "READY", message: "" });
    expect(deps.fetchConfig).toHaveBeenNthCalledWith(1, 4000);
    expect(deps.fetchConfig).toHaveBeenCalledTimes(2);
    expect(deps.fetchConfig).toHaveBeenLastCalledWith();
    await Promise.resolve();
    expect(storage.getItem("vokt_first_run_done")).not.toBeNull();
    expect(storage.getItem("vokt_install_log_pending")).toBe("1");
    expect(console.warn).toHaveBeenCalledWith(
      "AppGuard: config-koll timeout/fel — tillämpar offline-tolerans...",
      expect.any(Error),
    );
  });

  it("a later start registers again and clears the pending key on success", async () => {
    storage.setItem("vokt_first_run_done", "1");
    storage.setItem("vokt_install_log_pending", "1");
    configAnswers = [async () => ({ motd: "Hej" })];
    await expect(check()).resolves.toMatchObject({ state: "READY" });
    await vi.waitFor(() => expect(storage.getItem("vokt_install_log_pending")).toBeNull(), patience);
    expect(applied).toEqual([{ motd: "Hej" }]);
    expect(deps.register).toHaveBeenCalledTimes(1);
    await check();
    expect(deps.register).toHaveBeenCalledTimes(1);
  });

  it("hands the configuration over before stopping for maintenance", async () => {
    storage.setItem("vokt_first_run_done", "1");
    configAnswers = [async () => ({ maintenance_mode: true, message: "", motd: "Underhåll i kväll" })];
    await expect(check()).resolves.toEqual({
      state: "UPDATE_REQUIRED",
      message: "Vokt genomgår tillfälligt underhåll.",
    });
    expect(applied).toEqual([{ maintenance_mode: true, message: "", motd: "Underhåll i kväll" }]);
    expect(deps.register).not.toHaveBeenCalled();
  });

  it("starts one registration at a time", async () => {
    storage.setItem("vokt_first_run_done", "1");
    storage.setItem("vokt_install_log_pending", "1");
    registerAnswer = () => new Promise(() => {});
    await check();
    await check();
    expect(deps.register).toHaveBeenCalledTimes(1);
  });

  it("gates made apart keep their own registration; one gate decides once", async () => {
    storage.setItem("vokt_first_run_done", "1");
    storage.setItem("vokt_install_log_pending", "1");
    registerAnswer = () => new Promise(() => {});
    const one = createGate(deps);
    await createGate(deps).check();
    await one.check();
    expect(deps.register).toHaveBeenCalledTimes(2);
    configAnswers = [async () => ({}), async () => ({ min_version: "9.0.0" })];
    const first = one.decision();
    expect(one.decision()).toBe(first);
    await expect(first).resolves.toMatchObject({ state: "READY" });
  });
});
