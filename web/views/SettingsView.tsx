export function SettingsView() {
  return (
    <section aria-label="Inställningar" className="flex h-full flex-col">
      <header className="flex h-20 shrink-0 items-center border-b px-6">
        <h1 className="font-display text-xl font-semibold text-ink">Inställningar</h1>
      </header>
    </section>
  );
}
