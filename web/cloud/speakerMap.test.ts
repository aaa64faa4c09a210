import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../native/fakeBridge.testutil";
import {
  applySpeakerNaming,
  assignDiarizedSpeakers,
  canonicalSpeaker,
  dropNumberedSpeakers,
  groupLabel,
  hasNumberedSpeakers,
  invalidateNumberedSpeakerNames,
  mergeSpeakerNames,
  namesFromNaming,
  namingTurns,
  parseSpeakerMap,
  serializeSpeakerMap,
} from "./speakerMap";

describe("labels", () => {
  it.each([
    ["mic", "DU"],
    ["DU", "DU"],
    ["sys", "MÖTET"],
    ["MÖTET", "MÖTET"],
    ["MÖTET 2", "MÖTET 2"],
    ["mic 2", "mic 2"],
    ["MOLN", "MOLN"],
  ])("%s -> %s", (label, key) => expect(canonicalSpeaker(label)).toBe(key));

  it("drops numbered names only", () => {
    expect(
      dropNumberedSpeakers({ DU: "Eva", "TALARE 1": "Bo", "MÖTET\t12": "Cia", "DU 3": "X", "MÖTET 2b": "Y" }),
    ).toEqual({
      DU: "Eva",
      "MÖTET 2b": "Y",
    });
  });

  it.each([
    [null, false],
    ["", false],
    ["{", false],
    ['{"speaker":"MÖTET 1"}', false],
    ['[{"speaker":"MÖTET"},{"speaker":"DU"}]', false],
    ['[{"speaker":"DU"},{"speaker":"TALARE 4"}]', true],
    ["[null,3]", false],
  ])("hasNumberedSpeakers(%s) = %s", (text, expected) => expect(hasNumberedSpeakers(text)).toBe(expected));
});

describe("speaker-map text", () => {
  it.each([
    [undefined, { map: {}, participants: [], auto: [] }],
    ["not json", { map: {}, participants: [], auto: [] }],
    ['{"map":[1],"participants":"x","auto":{}}', { map: {}, participants: [], auto: [] }],
    [
      '{"map":{"DU":"Eva"},"participants":["Eva"],"auto":["DU"],"auto_source":{"DU":"manual"}}',
      { map: { DU: "Eva" }, participants: ["Eva"], auto: ["DU"] },
    ],
    [
      '{"map":{"MÖTET 1":"Bo"},"participants":[],"auto":["MÖTET 1"],"auto_source":{"MÖTET 1":"identify","X":"bad"}}',
      { map: { "MÖTET 1": "Bo" }, participants: [], auto: ["MÖTET 1"], auto_source: { "MÖTET 1": "identify" } },
    ],
  ])("parse %s", (text, expected) => expect(parseSpeakerMap(text)).toStrictEqual(expected));

  it("writes keys in order and auto_source only for auto labels", () => {
    expect(
      serializeSpeakerMap({ map: { DU: "Eva" }, participants: [], auto: [], auto_source: { DU: "protocol" } }),
    ).toBe('{"map":{"DU":"Eva"},"participants":[],"auto":[]}');
    const data = {
      map: { DU: "Eva", "MÖTET 1": "Bo" },
      participants: ["Eva", "Bo"],
      auto: ["MÖTET 1"],
      auto_source: { "MÖTET 1": "protocol" as const, DU: "identify" as const },
    };
    const text = serializeSpeakerMap(data);
    expect(text).toBe(
      '{"map":{"DU":"Eva","MÖTET 1":"Bo"},"participants":["Eva","Bo"],"auto":["MÖTET 1"],"auto_source":{"MÖTET 1":"protocol"}}',
    );
    expect(parseSpeakerMap(text)).toStrictEqual({ ...data, auto_source: { "MÖTET 1": "protocol" } });
  });
});

describe("merging names", () => {
  it.each([
    ["user name kept", { DU: "Eva" }, { DU: "Adam", "MÖTET 1": "Bo" }, [], { DU: "Eva", "MÖTET 1": "Bo" }, ["MÖTET 1"]],
    [
      "automatic name replaced",
      { DU: "Eva" },
      { DU: "Adam", "MÖTET 1": "Bo" },
      ["DU"],
      { DU: "Adam", "MÖTET 1": "Bo" },
      ["DU", "MÖTET 1"],
    ],
    [
      "blank never applied",
      { "MÖTET 1": "Bo" },
      { "MÖTET 1": "  ", DU: "" },
      ["MÖTET 1"],
      { "MÖTET 1": "Bo" },
      ["MÖTET 1"],
    ],
    ["name kept untrimmed", {}, { DU: " Eva " }, [], { DU: " Eva " }, ["DU"]],
  ])("%s", (_n, map, names, auto, expectedMap, expectedAuto) => {
    const before = JSON.stringify(map);
    expect(mergeSpeakerNames(map, names, auto)).toEqual({ map: expectedMap, autoKeys: expectedAuto });
    expect(JSON.stringify(map)).toBe(before);
  });

  it.each([
    [["Anna", " ", "Bo", "Cia", "Dan"], "Anna, Bo +2"],
    [["Anna", "Bo", "Cia"], "Anna/Bo/Cia"],
    [[" Anna "], "Anna"],
    [[], ""],
  ])("groupLabel %j", (names, label) => expect(groupLabel(names)).toBe(label));

  it("a single name replaces a group name of the same label", () => {
    expect(
      namesFromNaming({
        speaker_groups: { "MÖTET 1": ["Anna", "Bo"], "MÖTET 2": ["", " "], "MÖTET 3": "x" as unknown as string[] },
        speaker_map: { "MÖTET 1": "Cia", DU: " ", "MÖTET 4": 5 as unknown as string },
      }),
    ).toEqual({ "MÖTET 1": "Cia" });
    expect(namesFromNaming({ speaker_groups: { "MÖTET 2": ["Anna", 3 as unknown as string, "Bo"] } })).toEqual({
      "MÖTET 2": "Anna/Bo",
    });
  });

  it("applySpeakerNaming counts changes and groups, records the source", () => {
    const data = {
      map: { DU: "Eva", "MÖTET 1": "Old" },
      participants: ["Eva"],
      auto: ["MÖTET 1"],
      auto_source: { "MÖTET 1": "identify" as const },
    };
    const result = applySpeakerNaming(
      data,
      { speaker_map: { DU: "Adam", "MÖTET 1": "Bo" }, speaker_groups: { "MÖTET 2": ["Cia", "Dan"] } },
      "protocol",
    );
    expect(result.applied).toBe(2);
    expect(result.groupsApplied).toBe(1);
    expect(result.data).toEqual({
      map: { DU: "Eva", "MÖTET 1": "Bo", "MÖTET 2": "Cia/Dan" },
      participants: ["Eva"],
      auto: ["MÖTET 1", "MÖTET 2"],
      auto_source: { "MÖTET 1": "protocol", "MÖTET 2": "protocol" },
    });
    const repeat = applySpeakerNaming(result.data, { speaker_map: { "MÖTET 1": "Bo" } }, "identify");
    expect(repeat.applied).toBe(0);
    expect(repeat.data.auto_source).toEqual({ "MÖTET 1": "protocol", "MÖTET 2": "protocol" });
  });
});

describe("naming turns", () => {
  it("canonical speakers, trimmed text, no MOLN or empty", () => {
    expect(
      namingTurns([
        { speaker: "mic", text: "  Hej ", start_time: 1.5 },
        { speaker: "sys", text: "Tjena", start_time: "2" },
        { speaker: "MOLN", text: "moln" },
        { speaker: "MÖTET 2", text: "   " },
        { text: "ingen talare", start_time: 3 },
        { speaker: "TALARE 1", text: 42 },
      ]),
    ).toEqual([
      { speaker: "DU", text: "Hej", start: 1.5 },
      { speaker: "MÖTET", text: "Tjena", start: null },
      { speaker: "TALARE 1", text: "42", start: null },
    ]);
  });
});

describe("assignDiarizedSpeakers", () => {
  const seg = (speaker: string, start: number, end: number) => ({
    speaker,
    start_time: start,
    end_time: end,
    text: "t",
  });
  const turns = [
    { speaker: "MÖTET 1", start: 5, end: 12 },
    { speaker: "MÖTET 2", start: 12, end: 30 },
  ];
  it.each([
    ["longest overlap wins", seg("MÖTET", 10, 20), "MÖTET 2"],
    ["sys counts as the meeting", seg("sys", 6, 9), "MÖTET 1"],
    ["touching edges only", seg("MÖTET", 30, 40), "MÖTET"],
    ["the user is never changed", seg("DU", 10, 20), "DU"],
    ["a numbered segment is left alone", seg("MÖTET 3", 10, 20), "MÖTET 3"],
    ["equal overlaps keep the first turn", seg("MÖTET", 9, 15), "MÖTET 1"],
  ])("%s", (_n, segment, speaker) => {
    expect(assignDiarizedSpeakers([segment], turns)[0]!.speaker).toBe(speaker);
  });

  it("keeps order and other fields; ignores other turns; empty inputs unchanged", () => {
    const segments = [seg("DU", 0, 4), { ...seg("MÖTET", 6, 8), id: 7 }];
    expect(assignDiarizedSpeakers(segments, turns)).toEqual([seg("DU", 0, 4), { ...seg("MÖTET 1", 6, 8), id: 7 }]);
    expect(assignDiarizedSpeakers(segments, [{ speaker: "DU 1", start: 0, end: 100 }])).toBe(segments);
    expect(assignDiarizedSpeakers(segments, [])).toBe(segments);
    expect(assignDiarizedSpeakers([], turns)).toEqual([]);
  });
});

describe("invalidateNumberedSpeakerNames", () => {
  let fail = false;
  const bridge = installFakeBridge({
    fallback: () => {
      if (fail) throw "databasen är låst";
      return null;
    },
  });
  const calls = () => bridge.calls.map(({ command, args }) => [command, args]);
  afterEach(() => {
    bridge.calls.length = 0;
    fail = false;
  });

  it("stores the map without numbered names", async () => {
    const text = await invalidateNumberedSpeakerNames(
      4,
      '{"map":{"DU":"Eva","TALARE 1":"Bo"},"auto":["TALARE 1"],"auto_source":{"TALARE 1":"identify"}}',
    );
    expect(text).toBe('{"map":{"DU":"Eva"},"participants":[],"auto":[]}');
    expect(calls()).toEqual([["save_speaker_map_to_db", { id: 4, speakerMap: text }]]);
  });

  it.each([
    ["no id", null, '{"map":{"TALARE 1":"Bo"}}'],
    ["no text", 4, null],
    ["not JSON", 4, "{"],
    ["nothing numbered", 4, '{"map":{"DU":"Eva"}}'],
  ])("%s gives null without a write", async (_n, id, text) => {
    expect(await invalidateNumberedSpeakerNames(id, text)).toBeNull();
    expect(calls()).toEqual([]);
  });

  it("a failed write gives null", async () => {
    fail = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await invalidateNumberedSpeakerNames(4, '{"map":{"MÖTET 1":"Bo"}}')).toBeNull();
  });
});
