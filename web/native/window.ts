// The application's window: its buttons, state queries and events. The window has no system
// title bar; the page draws its own and marks its drag area with the attribute
// `data-vokt-drag-region` (a press there moves the window, a double click toggles maximise).

import { invoke } from "./bridge";
import { listen, type UnlistenFn } from "./event";

export const RESIZED_EVENT = "window-resized";
export const CLOSE_REQUESTED_EVENT = "window-close-requested";

export interface PhysicalSize {
  width: number;
  height: number;
}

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
  if (!event.isPreventDefault()) await invoke<null>("plugin:window|destroy");
}

export class AppWindow {
  readonly label: string;

  constructor(label: string) {
    this.label = label;
  }

  startDragging(): Promise<null> {
    return invoke<null>("plugin:window|start_dragging", { label: this.label });
  }
  minimize(): Promise<null> {
    return invoke<null>("plugin:window|minimize", { label: this.label });
  }
  toggleMaximize(): Promise<null> {
    return invoke<null>("plugin:window|toggle_maximize", { label: this.label });
  }
  // Asks the page's close handlers first; the window closes unless one of them prevents it.
  close(): Promise<null> {
    return invoke<null>("plugin:window|close", { label: this.label });
  }
  // Closes the window without asking.
  destroy(): Promise<null> {
    return invoke<null>("plugin:window|destroy", { label: this.label });
  }
  isDecorated(): Promise<boolean> {
    return invoke<boolean>("plugin:window|is_decorated", { label: this.label });
  }
  isMaximized(): Promise<boolean> {
    return invoke<boolean>("plugin:window|is_maximized", { label: this.label });
  }
  isMinimized(): Promise<boolean> {
    return invoke<boolean>("plugin:window|is_minimized", { label: this.label });
  }
  innerSize(): Promise<PhysicalSize> {
    return invoke<PhysicalSize>("plugin:window|inner_size", { label: this.label });
  }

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

const current = new AppWindow("main");

export function getCurrentWindow(): AppWindow {
  return current;
}
