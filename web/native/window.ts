// The application's window: its buttons, state queries and events. The window has no system
// title bar; the page draws its own and marks its drag area with the attribute
// `data-vokt-drag-region` (a press there moves the window, a double click toggles maximise).

import { callNative } from "./commands";
import type { CommandArgs, CommandName, CommandResult } from "./contract";
import { listen, type UnlistenFn } from "./event";

import type { PhysicalSize } from "./records";

export type { PhysicalSize, UnlistenFn };

export const RESIZED_EVENT = "window-resized";
export const CLOSE_REQUESTED_EVENT = "window-close-requested";

export class CloseRequestedEvent {
  private prevented = false;
  preventDefault(): void {
    this.prevented = true;
  }
  isPreventDefault(): boolean {
    return this.prevented;
  }
}

type CloseHandler = (event: CloseRequestedEvent) => void | Promise<void>;

const closeHandlers = new Set<CloseHandler>();
let closeListening: Promise<UnlistenFn> | undefined;

// One listener for all close handlers: the window is destroyed when none of them prevented it.
async function onCloseEvent(): Promise<void> {
  const event = new CloseRequestedEvent();
  for (const handler of Array.from(closeHandlers)) {
    try {
      await handler(event);
    } catch (error) {
      console.error("close handler failed", error);
    }
  }
  if (!event.isPreventDefault()) await callNative("plugin:window|destroy");
}

type WindowCommand = Extract<CommandName, `plugin:window|${string}`>;

export class AppWindow {
  readonly label: string;

  constructor(label: string) {
    this.label = label;
  }

  private call<C extends WindowCommand>(command: C): Promise<CommandResult<C>> {
    return callNative(command, { label: this.label } as CommandArgs<C>);
  }

  startDragging = () => this.call("plugin:window|start_dragging");
  minimize = () => this.call("plugin:window|minimize");
  toggleMaximize = () => this.call("plugin:window|toggle_maximize");
  // Asks the page's close handlers first; the window closes unless one of them prevents it.
  close = () => this.call("plugin:window|close");
  // Closes the window without asking.
  destroy = () => this.call("plugin:window|destroy");
  isDecorated = () => this.call("plugin:window|is_decorated");
  isMaximized = () => this.call("plugin:window|is_maximized");
  isMinimized = () => this.call("plugin:window|is_minimized");
  innerSize = () => this.call("plugin:window|inner_size");

  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn> {
    return listen<PhysicalSize>(RESIZED_EVENT, (event) => handler(event.payload));
  }

  async onCloseRequested(handler: CloseHandler): Promise<UnlistenFn> {
    closeHandlers.add(handler);
    if (!closeListening) closeListening = listen<null>(CLOSE_REQUESTED_EVENT, () => void onCloseEvent());
    const listening = closeListening;
    await listening;
    return () => {
      closeHandlers.delete(handler);
      if (closeHandlers.size === 0 && closeListening === listening) {
        closeListening = undefined;
        void listening.then((stop) => stop());
      }
    };
  }
}

// Every close request of the window, registered with the shell; the handler alone decides
// whether the window goes (destroy) or stays.
export function listenCloseRequests(handler: () => void): Promise<UnlistenFn> {
  return listen<null>(CLOSE_REQUESTED_EVENT, () => handler());
}

const current = new AppWindow("main");

export function getCurrentWindow(): AppWindow {
  return current;
}
