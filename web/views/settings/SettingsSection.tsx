import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export function SettingsSection({
  icon: Icon,
  title,
  children,
}: {
  icon: LucideIcon;
  title: string;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} className="flex flex-col gap-3">
      <h2 className="flex items-center gap-2 font-display text-lg font-semibold text-ink">
        <Icon className="size-5 text-brand" aria-hidden />
        {title}
      </h2>
      <div className="flex flex-col gap-6 rounded-lg border border-line bg-white p-5 shadow-crisp">{children}</div>
    </section>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="text-xs text-ink-muted">{children}</p>;
}

export function Divider() {
  return <hr className="border-line" />;
}
