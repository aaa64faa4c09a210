import type { FeedbackSurface } from "./feedbackPolicy";

export interface FeedbackQuestion {
  id: string;
  thumb?: string;
  text: string;
  textUp?: string;
}

export const feedbackQuestions: Readonly<Record<FeedbackSurface, readonly FeedbackQuestion[]>> = {
  questionnaire: [
    {
      id: "after_meeting",
      thumb: "Får du nytta av texten efter mötet?",
      text: "Vad planerar du göra med texten efter mötet, något vi kan hjälpa till med?",
    },
    { id: "last_bother", thumb: "Fungerade Vokt som du väntade dig?", text: "Vad störde dig?" },
    { id: "missing", thumb: "Har Vokt det du behöver?", text: "Vad saknar du?" },
    { id: "how_found", text: "Hur hittade du Vokt?" },
  ],
  transcript: [
    { id: "text_correct", thumb: "Blev texten rätt?", text: "Vad blev fel?", textUp: "Något du vill lägga till?" },
  ],
};
