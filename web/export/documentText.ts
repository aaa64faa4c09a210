// Characters that a Word document's XML cannot carry: control characters
// other than tab and line breaks, lone surrogates and the two non-characters U+FFFE and U+FFFF.
const unsafe =
  /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

export function documentSafeText(text: string): string {
  return text.replace(unsafe, "");
}
