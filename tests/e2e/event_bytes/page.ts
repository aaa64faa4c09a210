// The page of the event-bytes check: the interface's own event decoding; each handler sends the
// bytes it got back to the program as base64 (the audio's bytes, the samples' float bytes).
import { onNativeEvent } from "../../../web/native/events";

declare global {
  interface Window {
    webkit: {
      messageHandlers: { check: { postMessage(message: string): void } };
    };
  }
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

const post = (event: string, bytes: Uint8Array, kind: string) =>
  window.webkit.messageHandlers.check.postMessage(
    JSON.stringify({ event, kind, base64: base64(bytes) }),
  );

void Promise.all([
  onNativeEvent("cloud-chunk-ready", (chunk) =>
    post(
      "cloud-chunk-ready",
      chunk.audio,
      chunk.audio instanceof Uint8Array ? "Uint8Array" : typeof chunk.audio,
    ),
  ),
  onNativeEvent("live-diarize-pcm", (frame) =>
    post(
      "live-diarize-pcm",
      new Uint8Array(
        frame.samples.buffer,
        frame.samples.byteOffset,
        frame.samples.byteLength,
      ),
      frame.samples instanceof Float32Array
        ? "Float32Array"
        : typeof frame.samples,
    ),
  ),
]).then(() => window.webkit.messageHandlers.check.postMessage("ready"));
