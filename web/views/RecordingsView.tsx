export function RecordingsView() {
  return (
    <section aria-label="Inspelningar" className="flex h-full flex-col">
      <header className="flex h-20 shrink-0 items-center border-b px-6">
        <h1 className="font-display text-xl font-semibold text-ink">Inspelningar</h1>
      </header>
    </section>
  );
}
