// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ExportMeeting } from "./exportTypes";

const mocks = vi.hoisted(() => ({
  save: vi.fn(),
  toastError: vi.fn(),
  toastSuccess: vi.fn(),
  reportError: vi.fn(),
  exported: vi.fn(),
  prepare: vi.fn(),
}));
vi.mock("./exportSource", () => ({ saveExportFile: mocks.save }));
vi.mock("./renderOffThread", async (original) => ({
  ...(await original<typeof import("./renderOffThread")>()),
  prepareRenderer: mocks.prepare,
}));
vi.mock("sonner", () => ({ toast: { error: mocks.toastError, success: mocks.toastSuccess } }));
vi.mock("../analytics/telemetry", () => ({
  reportError: mocks.reportError,
  telemetryEvents: { transcriptExported: mocks.exported },
}));

import { ExportDialog, type ExportDialogProps } from "./ExportDialog";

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
    loadMeetings: async () => [meeting, { ...meeting, createdAt: "2025-03-04T10:00:00Z" }],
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
});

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

  it("takes the focus when it opens and gives it back when it closes; Escape closes unless an export runs", async () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const escape = () =>
      act(async () =>
        document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
      );
    const inDialog = () => document.querySelector('[role="dialog"]')?.contains(document.activeElement) === true;
    let finish!: (saved: boolean) => void;
    mocks.save.mockImplementation(() => new Promise<boolean>((done) => (finish = done)));
    const p = props();
    await render(p);
    await act(() => vi.waitFor(() => expect(inDialog()).toBe(true), patience));

    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(mocks.save).toHaveBeenCalled(), patience));
    await escape();
    expect(p.onClose).not.toHaveBeenCalled();
    await act(async () => finish(false));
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

  it("saves, reports and closes; shows the running state meanwhile", async () => {
    let finish!: (saved: boolean) => void;
    mocks.save.mockImplementation(() => new Promise<boolean>((done) => (finish = done)));
    const p = props();
    await render(p);
    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(mocks.save).toHaveBeenCalled(), patience));
    expect(button("Exporterar...").textContent).toBe(" Exporterar...");
    expect(button("Avbryt").disabled).toBe(true);
    expect(button("Stäng").disabled).toBe(true);
    await act(async () => finish(true));
    expect(mocks.save.mock.calls[0]![0].name).toBe("Möten 2025-03-03 – 2025-03-04.zip");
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

  it.each([
    ["cancelled", async () => [meeting], false, []],
    ["empty", async () => [{ ...meeting, lines: [] }], false, ["Det finns inget att exportera."]],
  ] as const)("stays open when %s", async (_name, loadMeetings, saved, errors) => {
    mocks.save.mockResolvedValue(saved);
    const p = props({ loadMeetings, count: 1, transcriptCount: 1, analysisCount: 0 });
    await render(p);
    await click(button("Exportera"));
    await act(() => vi.waitFor(() => expect(button("Exportera").disabled).toBe(false), patience));
    expect(mocks.toastError.mock.calls.map((c) => c[0])).toEqual(errors);
    expect(p.onClose).not.toHaveBeenCalled();
    expect(mocks.exported).not.toHaveBeenCalled();
    expect(button("Exportera").disabled).toBe(false);
  });

  it("reports a failure and can be used again", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    mocks.save.mockRejectedValue("Åtkomst nekad");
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
