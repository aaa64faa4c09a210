import { create } from "zustand";
import { canonicalSpeaker } from "../../../cloud/speakerMap";
import { useAuthStore } from "../../../stores/useAuthStore";
import { useHomeViewStore } from "../homeViewStore";

// The rename editor: the display turn whose label it opened under, and the text typed so far.
interface RenameEditorState {
  openTurn: number | null;
  text: string;
  setText(text: string): void;
}

export const useRenameEditorStore = create<RenameEditorState>()((set) => ({
  openTurn: null,
  text: "",
  setText: (text) => set({ text }),
}));

// The user's own voice starts as the account's name: the e-mail address before the at sign.
function accountName(): string {
  const email = useAuthStore.getState().email;
  if (!email) return "";
  const at = email.indexOf("@");
  return at < 0 ? email : email.slice(0, at);
}

export function startRename(turnIndex: number, speaker: string): void {
  const key = canonicalSpeaker(speaker);
  const name = useHomeViewStore.getState().names[key];
  const text = name ? name : key === "DU" ? accountName() : "";
  useRenameEditorStore.setState({ openTurn: turnIndex, text });
}

export function closeRename(): void {
  useRenameEditorStore.setState({ openTurn: null, text: "" });
}
