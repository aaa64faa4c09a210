import { CircleAlert, FileText, Loader2, RefreshCw, Sparkles } from "lucide-react";
import type { AnalysisRecord } from "../../stores/types";
import { Button } from "../../ui/Button";
import { CopyButton } from "./CopyButton";
import type { CopyTarget } from "./useCopyMarker";

export interface MinutesCardProps {
  minutes: AnalysisRecord | null;
  running: boolean;
  // The cloud job followed: its status text, and whether it failed.
  followed: { text: string; failed: boolean } | null;
  placeholderHint: string;
  offerCreate: boolean;
  offerAgain: boolean;
  copied: CopyTarget | null;
  onCopy(which: Exclude<CopyTarget, "transcript">, button: HTMLButtonElement): void;
  onCreate(): void;
}

function Running() {
  return (
    <div className="flex flex-col items-center gap-3 py-10 text-center" data-testid="minutes-running">
      <span className="relative flex h-10 w-10 items-center justify-center">
        <span className="absolute inset-0 animate-ping rounded-full bg-brand/20" />
        <Loader2 size={22} className="relative animate-spin text-brand" aria-hidden="true" />
      </span>
      <p className="text-sm font-medium text-ink">Uppdaterar analys...</p>
      <p className="animate-pulse text-xs text-ink-muted">Analyserar kontext, beslut och åtgärder...</p>
    </div>
  );
}

function Heading({ children }: { children: string }) {
  return <h4 className="text-xs font-semibold uppercase tracking-wider text-ink-muted">{children}</h4>;
}

function Minutes({
  minutes,
  copied,
  onCopy,
}: Pick<MinutesCardProps, "copied" | "onCopy"> & { minutes: AnalysisRecord }) {
  return (
    <div className="space-y-6" data-testid="minutes">
      <p className="whitespace-pre-wrap text-sm leading-relaxed text-ink">
        {minutes.summary.trim() === "" ? "Ingen sammanfattning tillgänglig." : minutes.summary}
      </p>
      <section>
        <div className="mb-2 flex items-center gap-1">
          <Heading>Beslut</Heading>
          {minutes.decisions.length > 0 && (
            <CopyButton
              title="Kopiera beslut"
              copied={copied === "decisions"}
              onCopy={(button) => onCopy("decisions", button)}
            />
          )}
        </div>
        {minutes.decisions.length > 0 ? (
          <ul className="space-y-1.5 text-sm text-ink">
            {minutes.decisions.map((decision, index) => (
              <li key={index} className="flex gap-2">
                <span aria-hidden="true">•</span>
                <span>{decision}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="text-sm italic text-ink-muted">Inga beslut identifierade.</p>
        )}
      </section>
      <section>
        <div className="mb-2 flex items-center gap-1">
          <Heading>Åtgärder</Heading>
          {minutes.actions.length > 0 && (
            <CopyButton
              title="Kopiera åtgärder"
              copied={copied === "actions"}
              onCopy={(button) => onCopy("actions", button)}
            />
          )}
        </div>
        {minutes.actions.length > 0 ? (
          <ul className="space-y-1.5 text-sm text-ink">
            {minutes.actions.map((action, index) => (
              <li key={index} className="flex items-start gap-2">
                <span
                  className="mt-0.5 inline-block h-3.5 w-3.5 shrink-0 rounded-sm border border-ink-muted"
                  aria-hidden="true"
                />
                <span>{action}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="text-sm italic text-ink-muted">Inga åtgärder identifierade.</p>
        )}
      </section>
    </div>
  );
}

function Followed({ text, failed }: { text: string; failed: boolean }) {
  if (failed) {
    return (
      <div className="flex flex-col items-center gap-2 py-10 text-center" data-testid="minutes-followed">
        <CircleAlert size={28} className="text-ochre" aria-hidden="true" />
        <h4 className="text-sm font-medium text-ink">{text}</h4>
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center gap-2 py-10 text-center" data-testid="minutes-followed">
      <Sparkles size={28} className="animate-pulse text-brand" aria-hidden="true" />
      <h4 className="text-sm font-medium text-ink">{text}</h4>
      <p className="text-xs text-ink-muted">Analyserar kontext, beslut och åtgärder.</p>
    </div>
  );
}

function Placeholder({ hint, offerCreate, onCreate }: { hint: string; offerCreate: boolean; onCreate(): void }) {
  return (
    // Nothing is loading here: a plain note of what comes, no bars that look like it is.
    <div className="flex flex-col items-start gap-3" data-testid="minutes-placeholder">
      <p className="flex items-start gap-2 text-sm text-ink-muted">
        <FileText size={16} className="mt-0.5 shrink-0 opacity-60" aria-hidden="true" />
        {hint}
      </p>
      {offerCreate && (
        <Button size="sm" onClick={onCreate}>
          <Sparkles />
          Skapa protokoll
        </Button>
      )}
    </div>
  );
}

export function MinutesCard(props: MinutesCardProps) {
  const { minutes, running, copied, onCopy } = props;
  let content;
  if (running) content = <Running />;
  else if (minutes) content = <Minutes minutes={minutes} copied={copied} onCopy={onCopy} />;
  else if (props.followed !== null) content = <Followed {...props.followed} />;
  else content = <Placeholder hint={props.placeholderHint} offerCreate={props.offerCreate} onCreate={props.onCreate} />;
  return (
    <div className="rounded-lg border border-line bg-white p-5 shadow-crisp">
      <div className="mb-4 flex items-center gap-1">
        <h3 className="font-display text-base font-semibold text-ink">Sammanfattning</h3>
        {minutes && minutes.summary.trim() !== "" && (
          <CopyButton
            title="Kopiera sammanfattning"
            copied={copied === "summary"}
            onCopy={(button) => onCopy("summary", button)}
          />
        )}
        {props.offerAgain && (
          <Button
            variant="ghost"
            size="icon"
            className="ml-auto h-7 w-7 rounded-full [&_svg]:size-3.5"
            title="Analysera igen"
            aria-label="Analysera igen"
            onClick={props.onCreate}
          >
            <RefreshCw />
          </Button>
        )}
      </div>
      {content}
    </div>
  );
}
