import { Download, FileText } from "lucide-react";
import type { ReactNode } from "react";
import { ModePill } from "../../recording/ModePill";
import { Button } from "../../ui/Button";
import { PaneHeader } from "../panes/PaneHeader";
import { PanelCollapseButton } from "../panes/PanelCollapseButton";
import { CopyButton } from "./CopyButton";
import { TranscriptActionsMenu } from "./TranscriptActionsMenu";
import type { RetranscribeItem } from "./cloudActions";

export interface TranscriptHeaderProps {
  showCopy: boolean;
  copied: boolean;
  onCopy(button: HTMLButtonElement): void;
  showExport: boolean;
  exportDisabled: boolean;
  onExport(): void;
  retranscribeItems: readonly RetranscribeItem[];
  nameAgain: boolean;
  actionsBusy: boolean;
  hasCloudContent: boolean;
  onRetranscribe(separate: boolean): void;
  onNameAgain(): void;
  accountMenu?: ReactNode;
}

export function TranscriptHeader(props: TranscriptHeaderProps) {
  const actions = props.retranscribeItems.length > 0 || props.nameAgain;
  return (
    <PaneHeader pane="transcript">
      <FileText size={18} className="shrink-0 text-ink-soft" aria-hidden="true" />
      <h2 className="min-w-0 truncate font-display text-lg font-semibold text-ink">Transkription</h2>
      <div className="ml-1 flex shrink-0 items-center gap-0.5">
        {props.showCopy && <CopyButton title="Kopiera transkription" copied={props.copied} onCopy={props.onCopy} />}
        {props.showExport && (
          <Button
            variant="ghost"
            size="icon"
            className="h-7 w-7 rounded-full [&_svg]:size-3.5"
            title="Exportera"
            aria-label="Exportera"
            disabled={props.exportDisabled}
            onClick={props.onExport}
          >
            <Download />
          </Button>
        )}
        {actions && (
          <TranscriptActionsMenu
            items={props.retranscribeItems}
            nameAgain={props.nameAgain}
            busy={props.actionsBusy}
            hasCloudContent={props.hasCloudContent}
            onRetranscribe={props.onRetranscribe}
            onNameAgain={props.onNameAgain}
          />
        )}
      </div>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <ModePill />
        <PanelCollapseButton pane="transcript" />
        {props.accountMenu}
      </div>
    </PaneHeader>
  );
}
