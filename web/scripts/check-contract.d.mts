export function contractCommands(text: string): Map<string, string[]>;
export function nativeCommands(text: string): Map<string, string[]>;
export function disagreements(contractText: string, nativeText: string): string[];
