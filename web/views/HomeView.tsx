import type { ReactNode } from "react";

// The home view's frame until its panes arrive: the header cell with the account menu, which
// the shell hands in.
export function HomeView({ accountMenu }: { accountMenu?: ReactNode }) {
  return (
    <section aria-label="Hem" className="flex h-full flex-col">
      <header className="flex h-20 shrink-0 items-center justify-between border-b px-6">
        <h1 className="font-display text-xl font-semibold text-ink">Hem</h1>
        {accountMenu}
      </header>
      <div className="flex-1" />
    </section>
  );
}
