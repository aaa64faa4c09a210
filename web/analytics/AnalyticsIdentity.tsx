import { useEffect, type ReactNode } from "react";
import { followAnalyticsIdentity } from "./identity";

// The outermost component of the interface: it keeps the analytics identity with the session.
export function AnalyticsIdentity({ children }: { children?: ReactNode }) {
  useEffect(() => followAnalyticsIdentity(), []);
  return <>{children}</>;
}
