import { X, type LucideIcon } from "lucide-react";

export function Banner({ icon: Icon, text, onClose }: { icon: LucideIcon; text: string; onClose(): void }) {
  return (
    <div
      role="status"
      className="flex w-full shrink-0 items-center gap-3 border-b border-amber-200 bg-amber-50 px-4 py-2 text-sm text-amber-800"
    >
      <Icon size={16} className="shrink-0 text-amber-500" aria-hidden="true" />
      <p className="min-w-0 flex-1">{text}</p>
      <button
        type="button"
        aria-label="Stäng"
        title="Stäng"
        onClick={onClose}
        className="rounded p-1 hover:bg-amber-100"
      >
        <X size={14} />
      </button>
    </div>
  );
}
