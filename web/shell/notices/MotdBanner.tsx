import { Info } from "lucide-react";
import { storageKeys } from "../../stores/storageKeys";
import { useRemoteConfigStore } from "../../stores/remoteConfigStore";
import { Banner } from "./Banner";
import { useDismissible } from "./useDismissible";

export function MotdBanner() {
  const motd = useRemoteConfigStore((s) => s.motd);
  return motd === null ? null : <MotdLine key={motd} motd={motd} />;
}

function MotdLine({ motd }: { motd: string }) {
  const { dismissed, dismiss } = useDismissible(storageKeys.motdAck, motd);
  return dismissed ? null : <Banner icon={Info} text={motd} onClose={dismiss} />;
}
