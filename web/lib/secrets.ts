// The secrets the page holds (the session token, tokens it held before in this run, the
// one-time sign-in nonce), so that no text that leaves the page (analytics, notices, log
// lines) carries them, whatever shape a server echoed them back in.

export const SECRET_PLACEHOLDER = "<nyckel>";
// Shorter values are not told apart from ordinary words and numbers.
export const MIN_SECRET_LENGTH = 8;
// The most recent ones are kept: a session renewed for days holds many tokens in turn.
const MAX_SECRETS = 32;

export interface SecretRegistry {
  remember(value: string | null | undefined): void;
  // `text` with every remembered secret, as it is or as an address or JSON would write it,
  // replaced by the placeholder.
  clean(text: string): string;
}

export function createSecretRegistry(): SecretRegistry {
  let secrets: string[] = [];
  let forms: string[] = [];
  return {
    remember(value) {
      if (typeof value !== "string" || value.length < MIN_SECRET_LENGTH || secrets.includes(value)) return;
      secrets = [...secrets, value].slice(-MAX_SECRETS);
      const written = new Set<string>();
      for (const secret of secrets) {
        written.add(secret);
        written.add(encodeURIComponent(secret));
        written.add(JSON.stringify(secret).slice(1, -1));
      }
      // The longest first, so that a secret inside another goes with it.
      forms = [...written].sort((a, b) => b.length - a.length);
    },
    clean(text) {
      let out = text;
      for (const form of forms) if (out.includes(form)) out = out.split(form).join(SECRET_PLACEHOLDER);
      return out;
    },
  };
}

// The page's one registry.
export const pageSecrets = createSecretRegistry();
