// The contract check on small texts of both sides: the keys it reads on each side, and each kind
// of disagreement it reports.
import { describe, expect, it } from "vitest";
import { contractCommands, disagreements, nativeCommands } from "./check-contract.mjs";

const contract = `
type None = Record<string, never>;
export interface Marker { path: string; started: number }
type Retention = { maxAgeDays: number } | { maxTotalBytes: number };
export interface NativeCommands {
  get_recordings: [None, Recording[]];
  cleanup: [Retention, null];
  recover: [{ marker: Marker | null }, null];
  upload: [{ path: string; maxBytes?: number }, string];
  "plugin:app|version": [None, string];
}
`;

const native = `
CommandReply cmd_get_recordings(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  return answer(db);
}

CommandReply cmd_cleanup(ArgReader& a) {
  VOKT_TAKE(days, a.optional_u32("maxAgeDays"));
  VOKT_TAKE(bytes, a.optional_u64("maxTotalBytes"));
  return answer(days, bytes);
}

CommandReply cmd_recover(ArgReader& a) { return take(take_marker(a, "marker")); }

Result<Args> take_upload(ArgReader& a) {
  u.path = a.text("path");
  u.max = a.u64("maxBytes");
}

CommandReply cmd_upload(ArgReader& a) {
  VOKT_TAKE(args, take_upload(a));
  return answer(args);
}

const std::unordered_map<std::string_view, Entry>& command_table() {
  static const std::unordered_map<std::string_view, Entry> table = {
      {"get_recordings", {cmd_get_recordings, false}},
      {"cleanup", {cmd_cleanup, false}},
      {"recover", {cmd_recover, true}},
      {"upload", {cmd_upload, true}},
  };
}
`;

describe("the contract check", () => {
  it("reads the keys of both sides: unions, named types, helpers, one-line bodies; states are no keys", () => {
    const sorted = (m: Map<string, string[]>) => Object.fromEntries([...m].map(([k, v]) => [k, [...v].sort()]));
    const expected = {
      get_recordings: [],
      cleanup: ["maxAgeDays", "maxTotalBytes"],
      recover: ["marker"],
      upload: ["maxBytes", "path"],
    };
    expect(sorted(contractCommands(contract))).toEqual({ ...expected, "plugin:app|version": [] });
    expect(sorted(nativeCommands(native))).toEqual(expected);
    expect(disagreements(contract, native)).toEqual([]);
  });

  it("reports a command or a key found on one side only", () => {
    const page = contract
      .replace("  recover: [", "  stop_recording: [None, null];\n  recover: [")
      .replace("maxBytes?: number", "limit?: number");
    const table = native.replace(
      '{"recover", {cmd_recover, true}},',
      '{"recover", {cmd_recover, true}},\n{"greet", {cmd_get_recordings, false}},',
    );
    expect(disagreements(page, table).sort()).toEqual([
      "greet: in the native table, not in the contract",
      "stop_recording: in the contract, not in the native table",
      "upload: the contract's key limit is not read by the native side",
      "upload: the native side reads maxBytes, which the contract does not name",
    ]);
  });

  it("fails loudly on a table it cannot read", () => {
    expect(() => disagreements(contract, "int main() {}")).toThrow("no command_table()");
    expect(() => disagreements("export interface Other {}", native)).toThrow("no NativeCommands interface");
  });
});
