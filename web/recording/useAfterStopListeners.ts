// The listeners that finish a stopped recording; the recording bar mounts them once.
export function useAfterStopListeners(): void {}
