// The flags of the recording languages, drawn by the program itself: a desktop without an emoji
// font (a plain Debian one) shows the regional-indicator emoji as empty boxes.
import { useId } from "react";
import type { TranscriptionLanguage } from "../../stores/settingsDefaults";

const frame = "h-4 w-6 shrink-0 rounded-[2px] shadow-[0_0_0_1px_rgba(0,0,0,0.12)]";

function Sweden() {
  return (
    <svg viewBox="0 0 16 10" className={frame} aria-hidden="true" data-flag="sv">
      <rect width="16" height="10" fill="#006aa7" />
      <rect x="5" width="2" height="10" fill="#fecc00" />
      <rect y="4" width="16" height="2" fill="#fecc00" />
    </svg>
  );
}

function Norway() {
  return (
    <svg viewBox="0 0 22 16" className={frame} aria-hidden="true" data-flag="no">
      <rect width="22" height="16" fill="#ba0c2f" />
      <rect x="6" width="4" height="16" fill="#fff" />
      <rect y="6" width="22" height="4" fill="#fff" />
      <rect x="7" width="2" height="16" fill="#00205b" />
      <rect y="7" width="22" height="2" fill="#00205b" />
    </svg>
  );
}

// The Union Flag: the red diagonals sit off-centre, each in the clockwise half of its white band.
function UnitedKingdom() {
  const id = useId();
  return (
    <svg viewBox="0 0 60 30" className={frame} aria-hidden="true" data-flag="en">
      <clipPath id={`${id}-halves`}>
        <path d="M30 15h30v15zv15H0zH0V0zV0h30z" />
      </clipPath>
      <rect width="60" height="30" fill="#012169" />
      <path d="M0 0l60 30m0-30L0 30" stroke="#fff" strokeWidth="6" />
      <path d="M0 0l60 30m0-30L0 30" stroke="#c8102e" strokeWidth="4" clipPath={`url(#${id}-halves)`} />
      <path d="M30 0v30M0 15h60" stroke="#fff" strokeWidth="10" />
      <path d="M30 0v30M0 15h60" stroke="#c8102e" strokeWidth="6" />
    </svg>
  );
}

export function LanguageFlag({ language }: { language: TranscriptionLanguage }) {
  switch (language) {
    case "sv":
      return <Sweden />;
    case "no":
      return <Norway />;
    case "en":
      return <UnitedKingdom />;
  }
}
