import { callNative } from "../native/commands";

// A recording's speaker map as its library row holds it; null when it has none or the library
// cannot be read. For a result that arrives while another recording is shown: its names are
// taken from the row, not from the view.
export async function storedSpeakerMap(recordingId: number): Promise<string | null> {
  try {
    return (await callNative("get_recordings")).find((row) => row.id === recordingId)?.speaker_map ?? null;
  } catch {
    return null;
  }
}
