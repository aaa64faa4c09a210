// Placeholder until the cloud actions land.
export async function createMinutes(): Promise<void> {}
