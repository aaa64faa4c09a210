// Placeholder until the cloud actions land.
export function reportAnalysisError(_error: unknown): void {}
