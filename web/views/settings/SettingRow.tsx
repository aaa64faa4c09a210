import type { ReactNode } from "react";
import { InfoTip } from "./InfoTip";

export function SettingRow({ label, hint }: { label: ReactNode; hint?: ReactNode }) {
  return (
    <div className="flex items-center gap-1.5">
      <span className="text-sm font-medium text-ink">{label}</span>
      {hint !== undefined && <InfoTip content={hint} />}
    </div>
  );
}
