import { TitleBar } from "./TitleBar";
import { CheckingScreen } from "./CheckingScreen";

// The window's frame as it stands before the start gate opens: the title bar above the gate's
// "checking" screen, filling the window without scrolling.
export function StartFrame() {
  return (
    <div className="flex h-screen w-screen flex-col overflow-hidden bg-paper-dim text-sm">
      <TitleBar />
      <main className="min-h-0 flex-1">
        <CheckingScreen />
      </main>
    </div>
  );
}
