// The current window's operations as the title bar uses them. Every call goes through the bridge;
// a failure leaves the window and the title bar as they are.

import { CLOSE_REQUESTED_EVENT, getCurrentWindow, listenCloseRequests, type UnlistenFn } from "../native/window";

function call<T>(operation: () => Promise<T>): Promise<T> {
  try {
    return operation();
  } catch (error) {
    return Promise.reject(error);
  }
}

const win = () => getCurrentWindow();
export const isDecorated = () => call(() => win().isDecorated());
export const isMaximized = () => call(() => win().isMaximized());
export const startDragging = () => call(() => win().startDragging());
export const minimize = () => call(() => win().minimize());
export const toggleMaximize = () => call(() => win().toggleMaximize());
export const close = () => call(() => win().close());
// Ends the window without a new close request, so the close guard cannot ask again.
export const destroy = () => call(() => win().destroy());

// The shell hands every close request of the window to the page while a handler listens (the
// listener is registered with the shell, not only in the page); the page then either calls
// destroy() or leaves the window open.
export const closeRequestedEvent = CLOSE_REQUESTED_EVENT;

export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  try {
    return listenCloseRequests(handler);
  } catch (error) {
    return Promise.reject(error);
  }
}
