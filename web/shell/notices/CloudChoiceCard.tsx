// The cloud choice's dialog: a chunk of its own, fetched when the choice is due.
import { Cloud, HardDrive } from "lucide-react";
import { telemetryEvents } from "../../analytics/telemetry";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { Modal, ModalTitle } from "../../ui/Modal";

export function CloudChoiceCard() {
  const choose = (mode: "local" | "cloud") => {
    // The store's choice also sets the effective mode, by the connection the page knows.
    useSettingsStore.getState().resolveCloudChoice(mode);
    if (mode === "cloud") telemetryEvents.cloudModelEnabled("first_start");
  };

  return (
    <Modal
      open
      overlayClassName="z-[100] animate-[fade-in_200ms_ease-out]"
      className="w-[480px] max-w-[90%] rounded-xl border border-line bg-white p-8 shadow-2xl"
    >
      <ModalTitle className="font-display text-xl font-semibold text-ink">Välj transkribering</ModalTitle>
      <p className="mt-3 text-sm text-ink-soft">
        Den lokala modellen är nu standard. Du har använt molnmodellen tidigare. Välj vad som ska gälla framöver. Du kan
        ändra det när som helst i lägesväljaren och under Inställningar.
      </p>
      <div className="mt-6 flex flex-col gap-3">
        <button
          type="button"
          onClick={() => choose("local")}
          className="flex w-full items-start gap-3 rounded-lg border border-line p-4 text-left hover:bg-paper-dim"
        >
          <HardDrive size={20} className="mt-0.5 shrink-0 text-ink-soft" aria-hidden="true" />
          <span>
            <span className="block font-medium text-ink">Lokal modell</span>
            <span className="block text-sm text-ink-muted">Ljudet lämnar aldrig datorn. Fungerar offline.</span>
          </span>
        </button>
        <button
          type="button"
          onClick={() => choose("cloud")}
          className="flex w-full items-start gap-3 rounded-lg border border-brand/30 bg-brand/5 p-4 text-left hover:bg-brand/10"
        >
          <Cloud size={20} className="mt-0.5 shrink-0 text-brand" aria-hidden="true" />
          <span>
            <span className="block font-medium text-brand">Molnmodellen (KB-Whisper Large)</span>
            <span className="block text-sm text-ink-muted">Högre precision. Ljudet bearbetas i Norden, inom EU.</span>
          </span>
        </button>
      </div>
    </Modal>
  );
}
