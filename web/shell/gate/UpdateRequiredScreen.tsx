import { ShieldAlert } from "lucide-react";
import { shellOpen as openInBrowser } from "../../native/shellOpen";
import { isWebAddress, downloadPageUrl } from "../../lib/siteAddresses";

export const updateRequiredDefaultText =
  "En kritisk uppdatering finns tillgänglig. Vänligen ladda ner den senaste versionen av Vokt för att fortsätta.";

async function openDownload(address: string): Promise<void> {
  const target = isWebAddress(address) ? address : downloadPageUrl();
  try {
    await openInBrowser(target);
  } catch (error) {
    // A web view has no second browser window: the system browser is the only way out.
    console.warn("Nedladdningssidan kunde inte öppnas, försöker igen:", error);
    await openInBrowser(target).catch((again: unknown) => console.warn("Nedladdningssidan kunde inte öppnas:", again));
  }
}

export function UpdateRequiredScreen({ message, downloadUrl }: { message: string; downloadUrl: string }) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-brand p-6">
      <div className="w-full max-w-md rounded-2xl border border-white/10 bg-brand-deep p-8 text-center shadow-2xl">
        <div className="mx-auto flex h-16 w-16 items-center justify-center rounded-2xl bg-red-500/15">
          <ShieldAlert size={32} className="text-red-500" aria-hidden="true" />
        </div>
        <h1 className="mt-6 font-display text-2xl font-semibold text-white">Uppdatering krävs</h1>
        <p className="mt-3 text-white/70">{message || updateRequiredDefaultText}</p>
        <button
          type="button"
          onClick={() => void openDownload(downloadUrl)}
          className="mt-8 w-full rounded-lg bg-white px-4 py-3 font-medium text-brand hover:bg-white/90"
        >
          Ladda ner senaste versionen
        </button>
      </div>
    </div>
  );
}
