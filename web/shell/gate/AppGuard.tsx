import { useEffect, useState, type ReactNode } from "react";
import { fetchSystemConfig, registerInstall } from "../../cloud/api";
import { pageStorage } from "../../stores/safeStorage";
import { useRemoteConfigStore } from "../../stores/remoteConfigStore";
import { CheckingScreen } from "../CheckingScreen";
import { backgroundConfigFetch, createGate, type GateDeps, type GateState } from "./gateCheck";
import { UpdateRequiredScreen } from "./UpdateRequiredScreen";

const gateDeps: GateDeps = {
  fetchConfig: fetchSystemConfig,
  register: registerInstall,
  applyConfig: (config) => useRemoteConfigStore.getState().applyConfig(config),
  storage: pageStorage(),
};

// The page's gate: its check runs once, also when strict mode mounts the gate twice.
const pageGate = createGate(gateDeps);

// The page's start calls this before its first render: the configuration request then travels
// while the first render runs, instead of leaving after it. The gate, once mounted, waits for
// this same check.
export function startPageGate(): void {
  void pageGate.decision();
}

// Shows the gate screens until the cloud service's configuration lets the interface open.
export function AppGuard({ children }: { children: ReactNode }) {
  const [state, setState] = useState<GateState>("CHECKING");
  const [message, setMessage] = useState("");
  const downloadUrl = useRemoteConfigStore((s) => s.downloadUrl);

  useEffect(() => {
    let live = true;
    void pageGate.decision().then((d) => {
      performance.mark("vokt: gate decided");
      if (!live) return;
      setMessage(d.message);
      setState(d.state);
    });
    const onOnline = () => backgroundConfigFetch(gateDeps);
    window.addEventListener("online", onOnline);
    return () => {
      live = false;
      window.removeEventListener("online", onOnline);
    };
  }, []);

  if (state === "CHECKING") return <CheckingScreen />;
  if (state === "UPDATE_REQUIRED") return <UpdateRequiredScreen message={message} downloadUrl={downloadUrl} />;
  return <>{children}</>;
}
