// Error messages may name local files (which hold the user's name) or e-mail addresses; neither
// goes into an analytics property.
const email = /[^\s@"'<>()]+@[^\s@"'<>()]+\.[^\s@"'<>()]+/gu;
const localPath = /(?<![\w:/.\\-])(?:~|[A-Za-z]:)?[\\/][^\s"'`<>]*/gu;

export function scrubText(text: string): string {
  return text.replace(email, "<e-post>").replace(localPath, "<sökväg>");
}
