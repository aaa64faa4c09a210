import { pageSecrets, type SecretRegistry } from "../lib/secrets";

// Error messages may name local files (which hold the user's name), e-mail addresses or a
// credential that a server echoed back; none of them goes into an analytics property.
const email = /[^\s@"'<>()]+@[^\s@"'<>()]+\.[^\s@"'<>()]+/gu;

// An authorization value ("Bearer tok-…", "Basic …"), a token given by name ("token=…",
// "access_token": "…") and a JSON web token standing alone.
const credential = [
  /\b(Bearer|Basic(?=\s+[A-Za-z0-9+/]{8,}))(\s+)[^\s"'`<>,;]+/giu,
  /\b((?:access|refresh|id|api|session)?[_-]?(?:token|key|secret|password))(=|["']\s*:\s*["'])[^\s"'`<>,;&]+/giu,
  /\beyJ[\w-]+\.[\w-]+\.[\w-]*/gu,
];

// A path starts with a separator (after a drive letter, "~" or "file://" at the most) where no
// word, address or other path goes on. Its folders may hold blanks ("C:\Users\Anna Svensson\…",
// "/home/anna svensson/…"): a following word still belongs to it while it holds a separator of its
// own or is a file name with an extension.
const pathPart = String.raw`[^\s"'\x60<>]*`;
const goesOn = String.raw`(?:[ \t]+(?=[^\s"'\x60<>]*[\\/]|[^\s"'\x60<>\\/]+\.[\p{L}\p{N}]{1,5}(?![\p{L}\p{N}]))${pathPart})*`;
const localPath = new RegExp(
  String.raw`(?:\bfile:\/\/|(?<![\w:/.\\-])(?:~|[A-Za-z]:)?[\\/])${pathPart}${goesOn}`,
  "giu",
);

// The secrets the page holds, wherever they stand in the text, then credentials in the shapes
// servers write them in. What notices and log lines show is cleaned this far: the user still
// sees the paths and addresses of an error.
export function scrubCredentials(text: string, secrets: SecretRegistry = pageSecrets): string {
  let out = secrets.clean(text);
  out = out.replace(credential[0]!, "$1$2<nyckel>");
  out = out.replace(credential[1]!, "$1$2<nyckel>");
  return out.replace(credential[2]!, "<nyckel>");
}

// Everything an analytics property must not carry.
export function scrubText(text: string, secrets: SecretRegistry = pageSecrets): string {
  const out = scrubCredentials(text.replace(email, "<e-post>"), secrets);
  return out.replace(localPath, "<sökväg>");
}
