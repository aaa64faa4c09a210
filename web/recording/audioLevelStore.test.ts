import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import { createAudioLevelStore } from "./audioLevelStore";
import { settle } from "./fakeClock.testutil";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

describe("the level store", () => {
  it("registers one listener for two quick calls, follows the events and stops on unlisten", async () => {
    const useAudioLevelStore = createAudioLevelStore();
    const store = useAudioLevelStore.getState();
    store.initListener();
    store.initListener();
    await settle();
    expect(bridge.listenerCount("audio-amplitude")).toBe(1);
    bridge.emit("audio-amplitude", { mic: 0.1, system: 0.02 });
    expect(useAudioLevelStore.getState()).toMatchObject({ mic: 0.1, system: 0.02, isListening: true });
    useAudioLevelStore.getState().unlisten();
    expect(bridge.listenerCount("audio-amplitude")).toBe(0);
    expect(useAudioLevelStore.getState().isListening).toBe(false);
    useAudioLevelStore.getState().initListener();
    await settle();
    expect(bridge.listenerCount("audio-amplitude")).toBe(1);
  });

  it("drops a registration that completes after unlisten", async () => {
    const useAudioLevelStore = createAudioLevelStore();
    useAudioLevelStore.getState().initListener();
    useAudioLevelStore.getState().unlisten();
    await settle();
    expect(bridge.listenerCount("audio-amplitude")).toBe(0);
  });
});
