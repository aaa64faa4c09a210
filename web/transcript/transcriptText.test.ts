import { describe, expect, it } from "vitest";
import {
  buildDisplayLines,
  buildTurns,
  cloudParagraphs,
  displayLabel,
  isCloudTextOnly,
  linesToText,
  parseCloudSegments,
  speakerName,
  type TranscriptSegment,
} from "./transcriptText";

const seg = (speaker: string, start: number, end: number, text: string): TranscriptSegment => ({
  speaker,
  start_time: start,
  end_time: end,
  text,
});

describe("labels", () => {
  it.each([
    ["sys", "Mötet"],
    ["mic", "Du"],
    ["DU", "Du"],
    ["MÖTET", "Mötet"],
    ["TALARE 3", "Talare 3"],
    ["MÖTET  2", "Mötet 2"],
    ["DU\t07", "Du 07"],
    ["Anna", "Anna"],
    ["mic 2", "mic 2"],
    ["MOLN", "MOLN"],
    ["TALARE", "TALARE"],
  ])("displayLabel(%j) = %j", (speaker, label) => expect(displayLabel(speaker)).toBe(label));

  it.each([
    ["MÖTET 2", { "MÖTET 2": "Eva" }, "Eva"],
    ["MÖTET 2", { "MÖTET 2": "" }, "Mötet 2"],
    ["mic", { DU: "Åsa" }, "Åsa"],
    ["sys", {}, "Mötet"],
  ])("speakerName(%j, %j) = %j", (speaker, names, name) => expect(speakerName(speaker, names)).toBe(name));
});

describe("cloud segments", () => {
  it.each([
    [null, []],
    ["nope", []],
    ['{"text":"a"}', []],
    ['[{"text":"  bara text  "}]', [seg("MÖTET", 0, 0, "bara text")]],
    [
      '[{"text":"  "},{"text":"x","speaker":"","start_time":1,"end_time":2},{"text":3,"speaker":"DU"},null]',
      [seg("MÖTET", 1, 2, "x"), seg("DU", 0, 0, "3")],
    ],
  ])("parseCloudSegments(%s)", (text, expected) => expect(parseCloudSegments(text)).toEqual(expected));

  it("isCloudTextOnly needs at least one segment, all MOLN", () => {
    expect(isCloudTextOnly([])).toBe(false);
    expect(isCloudTextOnly([seg("MOLN", 0, 0, "a"), seg("MOLN", 1, 2, "b")])).toBe(true);
    expect(isCloudTextOnly([seg("MOLN", 0, 0, "a"), seg("DU", 1, 2, "b")])).toBe(false);
  });

  it.each([
    ["one text", [seg("MOLN", 0, 0, "Hela mötet.")], ["Hela mötet."]],
    ["pause of exactly the limit breaks", [seg("MOLN", 0, 1, "Ett."), seg("MOLN", 2.5, 3, "Två.")], ["Ett.", "Två."]],
    ["shorter pause joins", [seg("MOLN", 0, 1, "Ett."), seg("MOLN", 2.4, 3, "Två.")], ["Ett. Två."]],
    ["end 0 uses the start", [seg("MOLN", 5, 0, "A"), seg("MOLN", 6, 0, "B"), seg("MOLN", 9, 10, "C")], ["A B", "C"]],
    ["blank segments skipped", [seg("MOLN", 0, 1, " "), seg("MOLN", 1, 2, "A")], ["A"]],
    ["nothing", [], []],
  ])("paragraphs: %s", (_n, segments, expected) => expect(cloudParagraphs(segments, 1500)).toEqual(expected));
});

describe("turns", () => {
  it.each([
    ["1.4 s apart: one turn", [seg("DU", 0, 1, "Hej"), seg("DU", 2.4, 3, "där")], [["DU", "Hej där", 0, 3]]],
    [
      "1.5 s apart: two turns",
      [seg("DU", 0, 1, "Hej"), seg("DU", 2.5, 3, "där")],
      [
        ["DU", "Hej", 0, 1],
        ["DU", "där", 2.5, 3],
      ],
    ],
    [
      "mic and DU are two turns",
      [seg("mic", 0, 1, "a"), seg("DU", 1, 2, "b")],
      [
        ["mic", "a", 0, 1],
        ["DU", "b", 1, 2],
      ],
    ],
    ["nospeech dropped whole", [seg("DU", 0, 1, "ja <|nospeech|> nej"), seg("DU", 1, 2, " ok ")], [["DU", "ok", 1, 2]]],
    ["end 0 takes the start", [seg("MÖTET", 4, 0, "x"), seg("MÖTET", 5, 0, "y")], [["MÖTET", "x y", 4, 5]]],
    ["empty", [], []],
  ])("%s", (_n, segments, expected) => {
    expect(buildTurns(segments, 1500).map((t) => [t.speaker, t.text, t.start_time, t.end_time])).toEqual(expected);
  });
});

describe("display lines and their text", () => {
  const meeting = [
    seg("mic", 0, 2, "Välkommen allihop."),
    seg("DU", 2.2, 3, "Ska vi börja?"),
    seg("sys", 4, 6, "Ja, gärna."),
    seg("MÖTET 2", 6.1, 8, "Jag har en fråga om budgeten."),
    seg("MOLN", 9, 10, "Okänd röst."),
  ];

  it("labels turns by name, label or nothing", () => {
    const lines = buildDisplayLines(meeting, { "MÖTET 2": "Eva" }, 1500);
    expect(lines).toEqual([
      { label: "Du", text: "Välkommen allihop." },
      { label: "Du", text: "Ska vi börja?" },
      { label: "Mötet", text: "Ja, gärna." },
      { label: "Eva", text: "Jag har en fråga om budgeten." },
      { label: null, text: "Okänd röst." },
    ]);
    expect(linesToText(lines.slice(3))).toBe("Eva: Jag har en fråga om budgeten.\n\nOkänd röst.");
  });

  it("cloud-only text becomes unlabelled paragraphs", () => {
    const lines = buildDisplayLines([seg("MOLN", 0, 1, "Första."), seg("MOLN", 5, 6, "Andra.")], {}, 1500);
    expect(linesToText(lines)).toBe("Första.\n\nAndra.");
  });

  it("no lines, no text", () => expect(linesToText([])).toBe(""));
});
