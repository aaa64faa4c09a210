import { Cloud, Loader2, RefreshCw } from "lucide-react";
import { Button } from "../../ui/Button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../ui/DropdownMenu";
import type { RetranscribeItem } from "./cloudActions";

export interface TranscriptActionsMenuProps {
  items: readonly RetranscribeItem[];
  nameAgain: boolean;
  busy: boolean;
  hasCloudContent: boolean;
  onRetranscribe(separate: boolean): void;
  onNameAgain(): void;
}

// "Fler åtgärder": re-transcription in the cloud and naming the speakers again.
export function TranscriptActionsMenu({
  items,
  nameAgain,
  busy,
  hasCloudContent,
  onRetranscribe,
  onNameAgain,
}: TranscriptActionsMenuProps) {
  const Icon = busy ? Loader2 : hasCloudContent ? RefreshCw : Cloud;
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild disabled={busy}>
        <Button
          variant="ghost"
          size="icon"
          className="h-8 w-8 rounded-full"
          title="Fler åtgärder"
          aria-label="Fler åtgärder"
          aria-busy={busy || undefined}
        >
          <Icon
            className={busy ? "animate-spin" : undefined}
            data-icon={busy ? "spinner" : hasCloudContent ? "refresh" : "cloud"}
          />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="min-w-[16rem]">
        {items.map((item) => (
          <DropdownMenuItem key={item.label} onSelect={() => onRetranscribe(item.separate)}>
            <span>{item.label}</span>
            {item.beta && (
              <span className="ml-auto rounded bg-amber-100 px-1.5 py-0.5 text-[10px] font-semibold text-amber-800">
                Beta
              </span>
            )}
          </DropdownMenuItem>
        ))}
        {items.length > 0 && nameAgain && <DropdownMenuSeparator />}
        {nameAgain && <DropdownMenuItem onSelect={onNameAgain}>Namnge talare igen</DropdownMenuItem>}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
