// The current window's operations as the title bar uses them. Every call goes through the bridge;
// a failure leaves the window and the title bar as they are.

import { invoke } from "../native/bridge";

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
