// The maker's web site (a build setting) and the pages of it that the interface opens.
export const webSiteUrl: string = (
  (import.meta.env?.VITE_VOKT_SITE_URL as string | undefined) || "https://vokt.se"
).replace(/\/+$/u, "");

export function downloadPageUrl(): string {
  return `${webSiteUrl}/downloads`;
}

// Only web addresses leave the application for the browser.
export function isWebAddress(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

// The site's host name as the texts that point to its dashboard name it ("vokt.se").
export function webSiteHost(): string {
  try {
    return new URL(webSiteUrl).host;
  } catch {
    return webSiteUrl;
  }
}

// What applies when the user records other people.
export function privacyPageUrl(): string {
  return `${webSiteUrl}/dina-uppgifter`;
}
