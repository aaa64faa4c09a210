// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TranscriptActionsMenu, type TranscriptActionsMenuProps } from "./TranscriptActionsMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResize);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

const items = [
  { label: "Transkribera om med talarseparering", separate: true, beta: true },
  { label: "Transkribera om (standard)", separate: false, beta: false },
];

function render(over: Partial<TranscriptActionsMenuProps> = {}) {
  const props: TranscriptActionsMenuProps = {
    items,
    nameAgain: true,
    busy: false,
    hasCloudContent: false,
    onRetranscribe: vi.fn(),
    onNameAgain: vi.fn(),
    ...over,
  };
  act(() => root.render(<TranscriptActionsMenu {...props} />));
  return props;
}

const trigger = () => host.querySelector<HTMLButtonElement>('button[title="Fler åtgärder"]')!;

function open() {
  act(() => {
    trigger().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  return document.querySelector('[role="menu"]')!;
}

describe("the actions menu", () => {
  it("lists the re-transcriptions with the Beta tag, a separator and the naming, in order", () => {
    const props = render();
    const menu = open();
    const entries = [...menu.children].map((child) =>
      child.getAttribute("role") === "separator" ? "—" : child.textContent,
    );
    expect(entries).toEqual([
      "Transkribera om med talarsepareringBeta",
      "Transkribera om (standard)",
      "—",
      "Namnge talare igen",
    ]);
    act(() => (menu.children[0] as HTMLElement).click());
    expect(props.onRetranscribe).toHaveBeenCalledWith(true);
  });

  it.each([
    ["only the naming", { items: [] }, ["Namnge talare igen"]],
    [
      "only the re-transcriptions",
      { nameAgain: false },
      ["Transkribera om med talarsepareringBeta", "Transkribera om (standard)"],
    ],
  ])("has no separator with %s", (_name, over, entries) => {
    render(over);
    const menu = open();
    expect([...menu.children].map((child) => child.textContent)).toEqual(entries);
  });

  it.each([
    [{ busy: true }, "spinner", true],
    [{ hasCloudContent: true }, "refresh", false],
    [{}, "cloud", false],
  ])("%o shows the %s icon", (over, icon, disabled) => {
    render(over);
    expect(trigger().querySelector("svg")?.getAttribute("data-icon")).toBe(icon);
    expect(trigger().disabled).toBe(disabled);
  });
});
