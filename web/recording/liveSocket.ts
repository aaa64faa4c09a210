import type { LiveSocket, LiveSocketHandlers } from "./liveSeparationRunner";

// The live separation's socket over the browser's WebSocket: binary messages as array buffers,
// the close code handed on (none when the browser gives none). A failed connection reports an
// error and then its close, so only the close is passed on.
export function openLiveWebSocket(url: string, handlers: LiveSocketHandlers): LiveSocket {
  const ws = new WebSocket(url);
  ws.binaryType = "arraybuffer";
  ws.onopen = () => handlers.onOpen();
  ws.onmessage = (event: MessageEvent<unknown>) => handlers.onMessage(event.data);
  ws.onclose = (event: CloseEvent) => handlers.onClose(typeof event.code === "number" ? event.code : null);
  return {
    get isOpen() {
      return ws.readyState === WebSocket.OPEN;
    },
    send: (data) => ws.send(data),
    close: (code) => (code === undefined ? ws.close() : ws.close(code)),
  };
}
