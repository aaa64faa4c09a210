import { Copy } from "lucide-react";
import { toast } from "sonner";
import { Button } from "../../ui/Button";
import { copyText } from "../transcriptActions";

// One line for an assistant's configuration, shown in full and copied with one press.
export function CopyLine({ label, text }: { label: string; text: string }) {
  const copy = async () => {
    try {
      await copyText(text);
      toast.success("Kopierat");
    } catch {
      toast.error("Kunde inte kopiera. Markera texten och kopiera den själv.");
    }
  };
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-2">
        <span className="text-xs font-semibold text-ink">{label}</span>
        <Button variant="outline" size="sm" className="h-7 px-2 text-xs" onClick={() => void copy()}>
          <Copy aria-hidden />
          Kopiera
        </Button>
      </div>
      <pre className="select-all whitespace-pre-wrap break-all rounded-md border border-line bg-paper-dim p-2 font-mono text-xs text-ink">
        {text}
      </pre>
    </div>
  );
}
