// Listening to the native side's events through the contract's table. Payloads that carry
// binary data arrive as base64 text and reach the handlers as typed arrays.
import { listen, type UnlistenFn } from "./bridge";
import { emit } from "./event";
import type { EventName, NativeEvents } from "./contract";
import { wireBytes, wireFloats } from "./wireBytes";

type Decoders = { [E in EventName]?: (wire: Record<string, unknown>) => NativeEvents[E] };

const decoders: Decoders = {
  "cloud-chunk-ready": (wire) => ({
    audio: wireBytes(wire.audio),
    speaker: String(wire.speaker),
    start: Number(wire.start),
    duration: Number(wire.duration),
  }),
  "live-diarize-pcm": (wire) => ({ samples: wireFloats(wire.samples) }),
};

// The payload as handlers see it.
export function decodePayload<E extends EventName>(event: E, wire: unknown): NativeEvents[E] {
  const decode = decoders[event];
  if (!decode || typeof wire !== "object" || wire === null) return wire as NativeEvents[E];
  return decode(wire as Record<string, unknown>);
}

export type { UnlistenFn };

export function onNativeEvent<E extends EventName>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
): Promise<UnlistenFn> {
  return listen<unknown>(event, (message) => handler(decodePayload(event, message.payload)));
}

// Sends an event to every listener, the page's own included.
export function emitEvent(event: string, payload?: unknown): Promise<void> {
  return emit(event, payload);
}
