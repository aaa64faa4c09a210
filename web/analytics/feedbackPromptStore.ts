import { create } from "zustand";
import type { FeedbackSurface } from "./feedbackPolicy";

export type FeedbackStage = "invite" | "question" | "thanks";

export interface ActivePrompt {
  surface: FeedbackSurface;
  stage: FeedbackStage;
  responseId: string;
  requested: boolean;
}

interface FeedbackPromptState {
  active: ActivePrompt | null;
  open(surface: FeedbackSurface, stage: FeedbackStage, requested?: boolean): void;
  close(): void;
  setStage(stage: FeedbackStage): void;
}

export const useFeedbackPromptStore = create<FeedbackPromptState>()((set, get) => ({
  active: null,
  open: (surface, stage, requested = false) =>
    set({ active: { surface, stage, requested, responseId: crypto.randomUUID() } }),
  close: () => set({ active: null }),
  setStage: (stage) => {
    const active = get().active;
    if (active) set({ active: { ...active, stage } });
  },
}));
