// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ExportMeeting, PendingMeeting } from "./exportTypes";

const mocks = vi.hoisted(() => ({
  choose: vi.fn(),
  write: vi.fn(),
  toastInfo: vi.fn(),
  toastError: vi.fn(),
  toastSuccess: vi.fn(),
  reportError: vi.fn(),
  exported: vi.fn(),
  prepare: vi.fn(),
}));
vi.mock("./exportSource", () => ({ saveDialogTarget: { choose: mocks.choose, write: mocks.write } }));
vi.mock("./renderOffThread", async (original) => ({
  ...(await original<typeof import("./renderOffThread")>()),
  prepareRenderer: mocks.prepare,
}));
vi.mock("sonner", () => ({
  toast: { error: mocks.toastError, success: mocks.toastSuccess, info: mocks.toastInfo },
}));
vi.mock("../analytics/telemetry", () => ({
  reportError: mocks.reportError,
  telemetryEvents: { transcriptExported: mocks.exported },
}));

import { ExportDialog, progressText, type ExportDialogProps } from "./ExportDialog";
import { pendingMeeting } from "./pendingMeeting";

// Waits for an event, however loaded the machine is.
const patience = { timeout: 30_000 };

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const meeting: ExportMeeting = {
  createdAt: "2025-03-03T13:05:00Z",
  lines: [{ label: "Du", text: "Hej" }],
  analysis: { summary: "Bra.", decisions: [], actions: [] },
};

let root: Root;
let host: HTMLDivElement;

function props(partial: Partial<ExportDialogProps> = {}): ExportDialogProps {
  return {
    isOpen: true,
    onClose: vi.fn(),
    scope: "selected",
    count: 3,
    transcriptCount: 3,
    analysisCount: 1,
    meetings: [meeting, { ...meeting, createdAt: "2025-03-04T10:00:00Z" }].map(pendingMeeting),
    ...partial,
  };
}

async function render(p: ExportDialogProps) {
  await act(async () => root.render(<ExportDialog {...p} />));
}

const byId = (id: string) => document.getElementById(id) as HTMLInputElement;
const button = (name: string) =>
  [...document.querySelectorAll("button")].find(
    (b) => b.textContent?.includes(name) || b.getAttribute("aria-label") === name,
  )!;

async function click(element: HTMLElement) {
  await act(async () => element.click());
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  for (const mock of Object.values(mocks)) mock.mockReset();
  mocks.choose.mockResolvedValue("/home/u/ut.fil");
  mocks.write.mockResolvedValue(undefined);
});

// Holds the next call of `mock` until the test lets it go with a value.
function hold<T>(mock: ReturnType<typeof vi.fn>): (value: T) => void {
  let release!: (value: T) => void;
  mock.mockImplementationOnce(() => new Promise<T>((done) => (release = done)));
  return (value) => release(value);
}

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("ExportDialog", () => {
  it("shows the groups, the note and the start values, and resets the content on opening", async () => {
    await render(props());
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)!.textContent).toBe("Exportera 3 möten");
    expect(byId("export-Format-docx").checked).toBe(true);
    expect(byId("export-Innehåll-both").checked).toBe(true);
    expect(byId("export-Flera möten-zip").checked).toBe(true);
    expect(dialog.textContent).toContain("Protokoll finns för 1 av 3 möten. Övriga exporteras med bara transkription.");

    await click(byId("export-Format-pdf"));
    await click(byId("export-Innehåll-analysis"));
    expect(dialog.textContent).toContain("Protokoll finns för 1 av 3 möten. Övriga tas inte med.");
    await render(props({ isOpen: false }));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    await render(props({ analysisCount: 0 }));
    expect(byId("export-Format-pdf").checked).toBe(true);
    expect(byId("export-Innehåll-transcript").checked).toBe(true);
    expect(byId("export-Innehåll-both").disabled).toBe(true);
    expect(byId("export-Innehåll-analysis").disabled).toBe(true);
  });

  it("starts readying the chosen format's renderer when it opens, not before", async () => {
    await render(props({ isOpen: false }));
    expect(mocks.prepare).not.toHaveBeenCalled();
    await render(props());
    expect(mocks.prepare.mock.calls.map((c) => c[0])).toEqual(["docx"]);
    await click(byId("export-Format-pdf"));
    await click(byId("export-Format-md"));
    expect(mocks.prepare.mock.calls.map((c) => c[0])).toEqual(["docx", "pdf"]);
  });

  it("takes the focus when it opens and gives it back when it closes; Escape stops a running export", async () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const escape = () =>
      act(async () =>
        document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
      );
    const inDialog = () => document.querySelector('[role="dialog"]')?.contains(document.activeElement) === true;
    const choose = hold<string | null>(mocks.choose);
    const p = props();
    await render(p);
    await act(() => vi.waitFor(() => expect(inDialog()).toBe(true), patience));

    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(mocks.choose).toHaveBeenCalled(), patience));
    expect(document.activeElement).toBe(button("Avbryt"));
    await escape();
    expect(p.onClose).not.toHaveBeenCalled();
    await act(async () => choose("/home/u/ut.zip"));
    await act(() => vi.waitFor(() => expect(button("Exportera").disabled).toBe(false), patience));
    expect(mocks.write).not.toHaveBeenCalled();
    expect(mocks.toastInfo).toHaveBeenCalledWith("Exporten avbröts. Inget sparades.");
    await escape();
    expect(p.onClose).toHaveBeenCalledTimes(1);

    await render({ ...p, isOpen: false });
    await act(() => vi.waitFor(() => expect(document.activeElement).toBe(opener), patience));
    opener.remove();
  });

  it("shows one meeting without the bundling group", async () => {
    await render(props({ count: 1, transcriptCount: 0, analysisCount: 1 }));
    expect(document.querySelector("h2")!.textContent).toBe("Exportera mötet");
    expect(byId("export-Flera möten-zip")).toBeNull();
    expect(byId("export-Innehåll-analysis").checked).toBe(true);
  });

  it("asks for the place, saves, reports and closes; shows the running state meanwhile", async () => {
    const write = hold<void>(mocks.write);
    const p = props();
    await render(p);
    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(mocks.write).toHaveBeenCalled(), patience));
    expect(mocks.choose).toHaveBeenCalledWith("Möten 2025-03-03 – 2025-03-04.zip", "docx", "zip");
    expect(mocks.write.mock.calls[0]![0]).toBe("/home/u/ut.fil");
    expect(button("Exporterar...").textContent).toBe(" Exporterar...");
    expect(button("Avbryt").disabled).toBe(false);
    expect(button("Stäng").disabled).toBe(true);
    await act(async () => write());
    expect(mocks.exported).toHaveBeenCalledWith({
      format: "docx",
      scope: "selected",
      count: 2,
      bundle: "zip",
      content: "both",
    });
    expect(mocks.toastSuccess).toHaveBeenCalledWith("2 möten exporterade.");
    expect(p.onClose).toHaveBeenCalled();
  });

  it("counts the meetings done, and Avbryt stops the work and writes nothing", async () => {
    const reads: ((meeting: ExportMeeting) => void)[] = [];
    const held = (createdAt: string): PendingMeeting => ({
      ...pendingMeeting({ ...meeting, createdAt }),
      load: () => new Promise<ExportMeeting>((done) => reads.push(done)),
    });
    const meetings = ["2025-03-03T08:00:00Z", "2025-03-04T08:00:00Z", "2025-03-05T08:00:00Z"].map(held);
    const p = props({ meetings });
    await render(p);
    await click(byId("export-Format-md"));
    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(reads).toHaveLength(1), patience));
    // The place was asked for before the first meeting was read.
    expect(mocks.choose).toHaveBeenCalledWith("Möten 2025-03-03 – 2025-03-05.zip", "md", "zip");
    const bar = () => document.querySelector('[role="progressbar"]');
    expect(bar()!.getAttribute("aria-valuetext")).toBe("0 av 3");
    await act(async () => reads[0]!({ ...meeting, createdAt: "2025-03-03T08:00:00Z" }));
    await act(() => vi.waitFor(() => expect(bar()?.getAttribute("aria-valuenow")).toBe("1"), patience));
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain("1 av 3");

    await click(button("Avbryt"));
    await act(() => vi.waitFor(() => expect(button("Exportera").disabled).toBe(false), patience));
    expect(bar()).toBeNull();
    expect(mocks.toastInfo).toHaveBeenCalledWith("Exporten avbröts. Inget sparades.");
    // What was still being read comes back to an export that has stopped.
    for (const read of reads.slice(1)) await act(async () => read({ ...meeting, createdAt: "2025-03-04T08:00:00Z" }));
    expect(reads).toHaveLength(2);
    expect(mocks.write).not.toHaveBeenCalled();
    expect(mocks.exported).not.toHaveBeenCalled();
    expect(p.onClose).not.toHaveBeenCalled();
  });

  it("writes counts the Swedish way", () => {
    expect(progressText({ done: 12, total: 1004 })).toBe("12 av 1\u00a0004");
  });

  it.each([
    ["cancelled", [pendingMeeting(meeting)], null, []],
    [
      "empty",
      [{ ...pendingMeeting({ ...meeting, lines: [] }), hasTranscript: true }],
      "/home/u/ut.fil",
      ["Det finns inget att exportera."],
    ],
  ] as const)("stays open when %s", async (_name, meetings, path, errors) => {
    mocks.choose.mockResolvedValue(path);
    const p = props({ meetings, count: 1, transcriptCount: 1, analysisCount: 0 });
    await render(p);
    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(button("Exportera").disabled).toBe(false), patience));
    expect(mocks.toastError.mock.calls.map((c) => c[0])).toEqual(errors);
    expect(mocks.write).not.toHaveBeenCalled();
    expect(p.onClose).not.toHaveBeenCalled();
    expect(mocks.exported).not.toHaveBeenCalled();
  });

  it("reports a failure and can be used again", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    mocks.write.mockRejectedValue("Åtkomst nekad");
    const p = props({ scope: "current" });
    await render(p);
    await click(byId("export-Format-md"));
    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(mocks.reportError).toHaveBeenCalled(), patience));
    expect(logged).toHaveBeenCalledWith("[export]", "Åtkomst nekad");
    expect(mocks.reportError).toHaveBeenCalledWith(
      "export_failed",
      "Exporten misslyckades. Försök igen eller välj en annan plats.",
      { format: "md", scope: "current" },
    );
    expect(p.onClose).not.toHaveBeenCalled();
    expect(button("Exportera").disabled).toBe(false);
    logged.mockRestore();
  });
});
