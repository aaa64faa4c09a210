// Dotted version texts compared part by part as numbers; a missing part counts as 0 and a part
// that is not a number decides nothing.
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const left = String(a).split(".").map(Number);
  const right = String(b).split(".").map(Number);
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}
