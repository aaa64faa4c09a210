// Native dialogs of the window: messages and questions with their own button texts, and the
// save dialog. A path picked in the save dialog becomes writable for the file commands
// (fs.ts) for the rest of the page's life; nothing else does.

import { callNative } from "./commands";
import type { DialogFilter } from "./contract";

export type { DialogFilter };

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

export interface AskOptions extends MessageOptions {
  cancelLabel?: string;
}

export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

type Buttons = "Ok" | "OkCancel" | "YesNo";

function showMessage(message: string, buttons: Buttons, options: AskOptions): Promise<boolean> {
  return callNative("plugin:dialog|message", {
    message,
    title: options.title,
    kind: options.kind,
    buttons,
    okLabel: options.okLabel,
    cancelLabel: options.cancelLabel,
  });
}

// Shows a message with one button; resolves when it is closed.
export async function message(text: string, options: MessageOptions | string = {}): Promise<void> {
  const opts = typeof options === "string" ? { title: options } : options;
  await showMessage(text, "Ok", opts);
}

// A yes/no question: true for yes.
export function ask(text: string, options: AskOptions | string = {}): Promise<boolean> {
  const opts = typeof options === "string" ? { title: options } : options;
  return showMessage(text, "YesNo", opts);
}

// An ok/cancel question: true for ok.
export function confirm(text: string, options: AskOptions | string = {}): Promise<boolean> {
  const opts = typeof options === "string" ? { title: options } : options;
  return showMessage(text, "OkCancel", opts);
}

// The path the user picked, or null when the dialog was cancelled.
export function save(options: SaveOptions = {}): Promise<string | null> {
  return callNative("plugin:dialog|save", {
    title: options.title,
    defaultPath: options.defaultPath,
    filters: options.filters,
  });
}
