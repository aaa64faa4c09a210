import { Fragment, memo, useDeferredValue, useLayoutEffect, useMemo, useRef } from "react";
import { cn } from "../../ui/cn";
import type { TranscriptSegment, Turn } from "../../transcript/transcriptText";
import { speakerColour, speakerColourClasses, turnGap, type TurnGap } from "./homeFormat";
import { SpeakerLabel } from "./speakers";
import { useRenameEditorStore } from "./speakers/renameEditorStore";
import { piecesOf } from "./turnPieces";

// A long meeting that has just been opened paints its last turns first (the view follows the
// end); the turns before them follow in a render that does not hold up the first paint.
export const FIRST_PAINT_TURNS = 150;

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

const gapClass: Record<TurnGap, string> = { large: "mt-5", small: "mt-1.5" };

// Turns go in blocks of this many. A block off screen is neither laid out, painted nor hit
// tested, which keeps typing and scrolling quick in a long meeting. The browser watches each
// skipped element's distance from the screen in every frame, so the watch is on the blocks, not
// on thousands of single rows. The block with the open rename editor is left whole: containment
// would clip the editor and keep its covering layer inside the block.
export const TURNS_PER_BLOCK = 50;
const offscreenSkipped = "[content-visibility:auto]";
// Until a block has been drawn once, the height it stands in for, per turn.
const TURN_HEIGHT_GUESS_REM = 3;

// Pieces travel joined, so that an unchanged turn compares equal and is not drawn again.
const PIECE_BREAK = "\u0001";

const TurnRow = memo(function TurnRow({
  index,
  speaker,
  gap,
  joinedPieces,
  leading,
}: {
  index: number;
  speaker: string;
  gap: TurnGap;
  joinedPieces: string;
  // First in its block, whose own margin is the gap: a margin inside a contained block would
  // not collapse with the one above it.
  leading: boolean;
}) {
  return (
    <p
      data-testid="transcript-turn"
      data-gap={gap}
      className={cn("text-[15px] leading-relaxed text-ink", !leading && gapClass[gap])}
    >
      {speaker !== "MOLN" && (
        <>
          <SpeakerLabel
            turnIndex={index}
            speaker={speaker}
            className={speakerColourClasses[speakerColour(speaker)]}
          />{" "}
        </>
      )}
      <Pieces pieces={joinedPieces.split(PIECE_BREAK)} />
    </p>
  );
});

// The first index to draw: all of them, unless many turns arrived at once (a meeting opened),
// when only the last ones are drawn until the deferred render brings the rest.
function firstDrawn(all: number, settled: number, deferred: boolean): number {
  return deferred && all - settled > FIRST_PAINT_TURNS ? all - FIRST_PAINT_TURNS : 0;
}

const noTurns: readonly Turn[] = [];

export const TranscriptTurns = memo(function TranscriptTurns({
  turns,
  segments,
  pauseBreakMs,
  onCompleted,
}: {
  turns: readonly Turn[];
  segments: readonly TranscriptSegment[];
  pauseBreakMs: number;
  // Called once the whole transcript is drawn after only its end was.
  onCompleted?: () => void;
}) {
  const settled = useDeferredValue(turns, noTurns);
  const from = firstDrawn(turns.length, settled.length, settled !== turns);
  const pieces = useMemo(
    () =>
      piecesOf(
        turns.map((turn) => turn.text),
        segments,
      ),
    [turns, segments],
  );
  const partial = from > 0;
  const openTurn = useRenameEditorStore((s) => s.openTurn);
  const wasPartial = useRef(false);
  useLayoutEffect(() => {
    if (wasPartial.current && !partial) onCompleted?.();
    wasPartial.current = partial;
  }, [partial, onCompleted]);
  const blocks = [];
  // Blocks start at fixed indices, so a block keeps its key when the turns before the end come in.
  for (let start = from - (from % TURNS_PER_BLOCK); start < turns.length; start += TURNS_PER_BLOCK) {
    const end = Math.min(start + TURNS_PER_BLOCK, turns.length);
    const first = Math.max(start, from);
    const rows = [];
    let leadingGap: TurnGap = "small";
    for (let index = first; index < end; index++) {
      const turn = turns[index]!;
      const gap = turnGap(turns[index - 1], turn, pauseBreakMs);
      if (index === first) leadingGap = gap;
      rows.push(
        <TurnRow
          key={index}
          index={index}
          speaker={turn.speaker}
          gap={gap}
          joinedPieces={(pieces[index] ?? [turn.text]).join(PIECE_BREAK)}
          leading={index === first}
        />,
      );
    }
    const editing = openTurn !== null && openTurn >= start && openTurn < end;
    blocks.push(
      <div
        key={start}
        data-testid="transcript-block"
        className={cn(gapClass[leadingGap], !editing && offscreenSkipped)}
        style={editing ? undefined : { containIntrinsicSize: `auto ${rows.length * TURN_HEIGHT_GUESS_REM}rem` }}
      >
        {rows}
      </div>,
    );
  }
  return <>{blocks}</>;
});

export const TranscriptParagraphs = memo(function TranscriptParagraphs({
  paragraphs,
  segments,
}: {
  paragraphs: readonly string[];
  segments: readonly TranscriptSegment[];
}) {
  const pieces = useMemo(() => piecesOf(paragraphs, segments), [paragraphs, segments]);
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
});
