export function layerOf(path: string): number | undefined;
export function breaches(root?: string): string[];
