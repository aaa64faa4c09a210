// The benchmark's page: the interface's own event decoding ("cloud-chunk-ready" through the
// native contract); the handler confirms each chunk with the length of the audio it got.
import { onNativeEvent } from "../../web/native/events";

declare global {
  interface Window {
    webkit: {
      messageHandlers: { bench: { postMessage(message: string): void } };
    };
  }
}

void onNativeEvent("cloud-chunk-ready", (chunk) => {
  window.webkit.messageHandlers.bench.postMessage(String(chunk.audio.length));
}).then(() => window.webkit.messageHandlers.bench.postMessage("ready"));
