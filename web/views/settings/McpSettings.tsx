import { Bot } from "lucide-react";
import { useEffect, useState } from "react";
import { telemetryEvents } from "../../analytics/telemetry";
import { claudeCodeCommand, claudeDesktopConfig, codexCommand } from "../../cloud/mcpCopyLines";
import { mcpEnabledForUser } from "../../cloud/mcpSession";
import { useMcpSessionStore } from "../../cloud/mcpSessionStore";
import { useSignIn } from "../../cloud/useSignIn";
import { callNative } from "../../native/commands";
import { useAuthStore } from "../../stores/useAuthStore";
import { useRemoteConfigStore } from "../../stores/remoteConfigStore";
import { useSettingsStore } from "../../stores/useSettingsStore";
import { Button } from "../../ui/Button";
import { cn } from "../../ui/cn";
import { CopyLine } from "./CopyLine";

export const mcpPrivacyText =
  "När MCP är på kan en AI-assistent som du kopplar till Vokt, till exempel Claude Desktop eller Claude Code, läsa dina transkript och protokoll. Texten skickas då från din dator till assistentens leverantör, som kan ligga utanför EU. Vokt skickar ingenting självt, och MCP når aldrig ditt ljud. Du kan slå av det när som helst.";

const accessTitle = "Låt min AI-assistent läsa mina möten";

// The assistant-access section of the settings: access on and off, and the lines to copy into an
// assistant's configuration. The session file itself follows through syncMcpSession.
export function McpSettings() {
  const mcpAvailable = useRemoteConfigStore((s) => s.mcpAvailable);
  if (!mcpAvailable) return null;
  return <McpSection />;
}

function McpSection() {
  const isSignedIn = useAuthStore((s) => s.isSignedIn);
  const userId = useAuthStore((s) => s.userId);
  const enabledFor = useSettingsStore((s) => s.mcpEnabledFor);
  const setEnabledFor = useSettingsStore((s) => s.setMcpEnabledFor);
  const error = useMcpSessionStore((s) => s.error);
  const { startAuth, isWaiting } = useSignIn("mcp-settings");
  const accessOn = mcpEnabledForUser(enabledFor, userId);
  const [executable, setExecutable] = useState<string | null>(null);

  useEffect(() => {
    if (!accessOn || executable !== null) return;
    let live = true;
    callNative("mcp_server_command").then(
      (path) => {
        if (live) setExecutable(path);
      },
      (err: unknown) => console.warn("Kunde inte hämta sökvägen till Vokt:", err),
    );
    return () => {
      live = false;
    };
  }, [accessOn, executable]);

  const switchTo = (on: boolean) => {
    if (on === accessOn) return;
    if (on) {
      if (!userId) return;
      setEnabledFor(userId);
    } else {
      setEnabledFor(null);
    }
    telemetryEvents.mcpToggled(on);
  };

  return (
    <section aria-labelledby="mcp-heading" className="flex flex-col gap-3">
      <h2 id="mcp-heading" className="flex items-center gap-2 font-display text-lg font-semibold text-ink">
        <Bot className="size-5 text-brand" aria-hidden />
        AI-assistent (MCP)
      </h2>
      <div className="flex flex-col gap-4 rounded-lg border border-line bg-white p-5 shadow-crisp">
        <div className="flex flex-col gap-1">
          <p className="text-sm font-medium text-ink">{accessTitle}</p>
          <p className="text-xs text-ink-muted">
            En AI-assistent på den här datorn, till exempel Claude Desktop, Claude Code eller Codex i ChatGPT-appen, kan
            söka i och läsa dina transkript och protokoll. Bara läsning; assistenten kan inte ändra något.
          </p>
        </div>
        <p className="rounded-md border border-line bg-paper-dim p-3 text-xs text-ink">{mcpPrivacyText}</p>
        {!isSignedIn ? (
          <div className="flex items-center justify-between gap-3">
            <span className="text-xs text-ink-muted">Kräver ett konto.</span>
            <Button
              variant="outline"
              size="sm"
              disabled={isWaiting}
              onClick={() => startAuth({ intent: "free", source: "mcp_settings" })}
            >
              {isWaiting ? "Väntar på inloggningen..." : "Logga in eller skapa gratiskonto"}
            </Button>
          </div>
        ) : (
          <>
            <div role="group" aria-label={accessTitle} className="grid grid-cols-2 gap-2">
              {[
                { on: false, label: "Av" },
                { on: true, label: "På" },
              ].map(({ on, label }) => (
                <button
                  key={label}
                  type="button"
                  aria-pressed={accessOn === on}
                  onClick={() => switchTo(on)}
                  className={cn(
                    "rounded-md border px-3 py-2 text-sm font-medium transition-colors",
                    accessOn === on
                      ? "border-primary bg-primary/10 text-ink ring-1 ring-primary"
                      : "border-line bg-white text-ink-muted hover:bg-paper-dim",
                  )}
                >
                  {label}
                </button>
              ))}
            </div>
            {accessOn && error !== null && (
              <p role="alert" className="rounded-md border border-red-300 bg-red-50 p-3 text-xs text-red-700">
                Vokt kunde inte spara MCP-inställningen, så assistenten når inte mötena än. Slå av och på MCP, eller
                starta om Vokt.
              </p>
            )}
            {accessOn && (
              <div className="flex flex-col gap-3">
                <p className="text-xs text-ink-muted">
                  Lägg till Vokt i din assistent med en av raderna nedan och starta om assistenten. Vokt läser bara
                  möten medan den här inställningen är på och du är inloggad.
                </p>
                {executable === null ? (
                  <p className="text-xs text-ink-muted">Hämtar sökvägen till Vokt...</p>
                ) : (
                  <>
                    <CopyLine
                      label="Claude Desktop (Inställningar → Utvecklare → Redigera konfiguration)"
                      text={claudeDesktopConfig(executable)}
                    />
                    <CopyLine label="Claude Code (terminal)" text={claudeCodeCommand(executable)} />
                    <CopyLine label="Codex i ChatGPT-appen eller terminalen" text={codexCommand(executable)} />
                  </>
                )}
              </div>
            )}
          </>
        )}
      </div>
    </section>
  );
}
