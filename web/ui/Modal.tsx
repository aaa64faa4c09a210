// The one modal dialog of the interface. It takes the focus when it opens and keeps it inside until
// it closes (Tab never reaches the page behind), gives it back to where it was, and scrolls when it
// does not fit. It lies under the title bar, which stays usable meanwhile: the window can still be
// moved, minimised and closed (through the close guard).
import * as Dialog from "@radix-ui/react-dialog";
import { useRef, type ReactNode } from "react";
import { cn } from "./cn";

// The dialog's heading; the dialog is labelled by it.
export const ModalTitle = Dialog.Title;

export interface ModalProps {
  open: boolean;
  // Escape calls it. Without it the dialog has no way out but its own buttons.
  onClose?: () => void;
  // The panel.
  className?: string;
  // The dimmed layer between the title bar and the window's bottom edge.
  overlayClassName?: string;
  children: ReactNode;
}

export function Modal({ open, onClose, className, overlayClassName, children }: ModalProps) {
  const returnTo = useRef<HTMLElement | null>(null);

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose?.()}>
      <Dialog.Portal>
        <Dialog.Overlay
          className={cn(
            "fixed inset-x-0 bottom-0 top-9 z-50 flex items-center justify-center bg-ink/30 p-4 backdrop-blur-sm",
            overlayClassName,
          )}
        >
          <Dialog.Content
            aria-modal="true"
            aria-describedby={undefined}
            onOpenAutoFocus={() => {
              returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
            }}
            onCloseAutoFocus={(event) => {
              event.preventDefault();
              const target = returnTo.current;
              returnTo.current = null;
              if (target?.isConnected) target.focus();
            }}
            // A press outside the panel (the dimmed layer, the title bar) never closes it.
            onPointerDownOutside={(event) => event.preventDefault()}
            onEscapeKeyDown={(event) => {
              if (!onClose) event.preventDefault();
            }}
            className={cn("max-h-full overflow-y-auto outline-none", className)}
          >
            {children}
          </Dialog.Content>
        </Dialog.Overlay>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
