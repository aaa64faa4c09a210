// Keeps the view's names in step with the stores; placeholder until the naming lands.
export function useSpeakerNamesSync(): void {}
