import { Check, Copy } from "lucide-react";
import { Button } from "../../ui/Button";

export interface CopyButtonProps {
  title: string;
  copied: boolean;
  onCopy(button: HTMLButtonElement): void;
}

// A small copy button whose icon turns into a check mark for a while after a copy.
export function CopyButton({ title, copied, onCopy }: CopyButtonProps) {
  return (
    <Button
      variant="ghost"
      size="icon"
      className="h-7 w-7 rounded-full [&_svg]:size-3.5"
      title={title}
      aria-label={title}
      data-copied={copied ? "true" : undefined}
      onClick={(event) => onCopy(event.currentTarget)}
    >
      {copied ? <Check className="text-emerald-600" /> : <Copy />}
    </Button>
  );
}
