import { Fragment } from "react";
import { cn } from "../../ui/cn";
import type { TranscriptSegment, Turn } from "../transcriptText";
import { speakerColour, speakerColourClasses, turnGap } from "./homeFormat";
import { SpeakerLabel } from "./speakers";
import { piecesOf } from "./turnPieces";

// A turn's or a paragraph's text, each segment's own text marked as one piece.
function Pieces({ pieces }: { pieces: readonly string[] }) {
  return (
    <>
      {pieces.map((piece, index) => (
        <Fragment key={index}>
          {index > 0 && " "}
          <span data-segment="">{piece}</span>
        </Fragment>
      ))}
    </>
  );
}

const gapClass = { large: "mt-5", small: "mt-1.5" } as const;

const labelClass = (speaker: string) => speakerColourClasses[speakerColour(speaker)];

export function TranscriptTurns({
  turns,
  segments,
  pauseBreakMs,
}: {
  turns: readonly Turn[];
  segments: readonly TranscriptSegment[];
  pauseBreakMs: number;
}) {
  const pieces = piecesOf(
    turns.map((turn) => turn.text),
    segments,
  );
  return (
    <>
      {turns.map((turn, index) => {
        const gap = turnGap(turns[index - 1], turn, pauseBreakMs);
        return (
          <p
            key={index}
            data-testid="transcript-turn"
            data-gap={gap}
            className={cn("text-[15px] leading-relaxed text-ink", gapClass[gap])}
          >
            {turn.speaker !== "MOLN" && (
              <>
                <SpeakerLabel turnIndex={index} speaker={turn.speaker} className={labelClass(turn.speaker)} />{" "}
              </>
            )}
            <Pieces pieces={pieces[index] ?? [turn.text]} />
          </p>
        );
      })}
    </>
  );
}

export function TranscriptParagraphs({
  paragraphs,
  segments,
}: {
  paragraphs: readonly string[];
  segments: readonly TranscriptSegment[];
}) {
  const pieces = piecesOf(paragraphs, segments);
  return (
    <>
      {paragraphs.map((paragraph, index) => (
        <p
          key={index}
          data-testid="transcript-paragraph"
          className="mt-4 border-l-2 border-line pl-4 text-[15px] leading-relaxed text-ink first:mt-0"
        >
          <Pieces pieces={pieces[index] ?? [paragraph]} />
        </p>
      ))}
    </>
  );
}
