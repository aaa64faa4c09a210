// A question of the program's own, in its own words: the safe answer first and focused, so a
// reflexive Enter or Escape keeps what the user has. Closing it gives the focus back to what
// asked (the modal's rule).
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "./Button";
import { Modal, ModalTitle } from "./Modal";

export interface ConfirmQuestion {
  title: string;
  question: string;
  confirmLabel: string;
  cancelLabel?: string;
  // The confirming answer loses something (it is drawn in red).
  destructive?: boolean;
}

export interface ConfirmDialogProps extends ConfirmQuestion {
  open: boolean;
  onAnswer(confirmed: boolean): void;
}

export function ConfirmDialog({
  open,
  title,
  question,
  confirmLabel,
  cancelLabel = "Avbryt",
  destructive = false,
  onAnswer,
}: ConfirmDialogProps) {
  return (
    <Modal open={open} onClose={() => onAnswer(false)} className="w-full max-w-md">
      <div className="rounded-lg border border-line bg-paper p-6 shadow-xl">
        <ModalTitle className="font-display text-lg font-semibold text-ink">{title}</ModalTitle>
        <p className="mt-2 text-sm text-ink-soft">{question}</p>
        <div className="mt-6 flex justify-end gap-2">
          <Button variant="outline" onClick={() => onAnswer(false)}>
            {cancelLabel}
          </Button>
          <Button variant={destructive ? "destructive" : "default"} onClick={() => onAnswer(true)}>
            {confirmLabel}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

interface Asking {
  question: ConfirmQuestion;
  answer(confirmed: boolean): void;
}

// `confirm(question)` shows the dialog and resolves with the answer; `dialog` is placed once in
// the asking component. A question still open when the component goes away is answered "no".
export function useConfirmDialog() {
  const [asking, setAsking] = useState<Asking | null>(null);
  const open = useRef<Asking | null>(null);

  useEffect(
    () => () => {
      open.current?.answer(false);
      open.current = null;
    },
    [],
  );

  const confirm = useCallback(
    (question: ConfirmQuestion) =>
      new Promise<boolean>((resolve) => {
        // One question at a time: an earlier one still open counts as declined.
        open.current?.answer(false);
        const entry: Asking = {
          question,
          answer: (confirmed) => {
            if (open.current !== entry) return;
            open.current = null;
            setAsking(null);
            resolve(confirmed);
          },
        };
        open.current = entry;
        setAsking(entry);
      }),
    [],
  );

  const dialog = asking ? <ConfirmDialog open {...asking.question} onAnswer={asking.answer} /> : null;
  return { confirm, dialog };
}
