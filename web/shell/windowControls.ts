// The current window's operations as the title bar uses them. Every call goes through the bridge;
// a failure leaves the window and the title bar as they are.

import { invoke, listen, type UnlistenFn } from "../native/bridge";

const label = "main";

function call<T>(command: string): Promise<T> {
  try {
    return invoke<T>(`plugin:window|${command}`, { label });
  } catch (error) {
    return Promise.reject(error);
  }
}

export const isDecorated = () => call<boolean>("is_decorated");
export const isMaximized = () => call<boolean>("is_maximized");
export const startDragging = () => call<null>("start_dragging");
export const minimize = () => call<null>("minimize");
export const toggleMaximize = () => call<null>("toggle_maximize");
export const close = () => call<null>("close");
// Ends the window without a new close request, so the close guard cannot ask again.
export const destroy = () => call<null>("destroy");

// The shell hands every close request of the window to the page while a handler listens; the
// page then either calls destroy() or leaves the window open.
export const closeRequestedEvent = "vokt://close-requested";

export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  try {
    return listen<unknown>(closeRequestedEvent, () => handler());
  } catch (error) {
    return Promise.reject(error);
  }
}
