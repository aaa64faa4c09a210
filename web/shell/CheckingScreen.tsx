import { LoaderCircle } from "lucide-react";

// What the start gate shows while it asks the cloud service whether the interface may open.
export function CheckingScreen() {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-4 bg-brand text-paper">
      <LoaderCircle size={32} className="animate-spin text-white/80" aria-hidden="true" />
      <p className="font-medium text-white/60">Ansluter till Vokt...</p>
    </div>
  );
}
