import { describe, expect, it } from "vitest";
import { audioBadge, cloudBadge, textBadge } from "./recordingBadges";

const row = (over: Partial<Parameters<typeof textBadge>[0]> = {}) => ({
  audio_deleted: false,
  processing_state: null,
  has_segments: false,
  analysis_json: null,
  sync_status: "local",
  cloud_job_id: null,
  ...over,
});

describe("the status chips of a library row", () => {
  it.each([
    ["processing", row({ processing_state: "processing", has_segments: true }), "Bearbetas", "brand"],
    ["interrupted without text", row({ processing_state: "interrupted" }), "Återställd inspelning", "ochre"],
    ["recovered without text", row({ processing_state: "recovered" }), "Återställd inspelning", "ochre"],
    [
      "interrupted with segments",
      row({ processing_state: "interrupted", has_segments: true }),
      "Ofullständig",
      "ochre",
    ],
    [
      "interrupted with minutes only",
      row({ processing_state: "interrupted", analysis_json: "{}" }),
      "Finns",
      "verified",
    ],
    ["recovered with segments", row({ processing_state: "recovered", has_segments: true }), "Finns", "verified"],
    ["plain, nothing stored", row(), "Saknas", "muted"],
  ])("text column: %s", (_, r, label, tone) => {
    expect(textBadge(r)).toMatchObject({ label, tone });
  });

  it("audio column and cloud column follow the deleted audio, the sync and the running upload", () => {
    expect(audioBadge(row())).toMatchObject({ label: "Finns", title: "Ljudfilen finns på den här datorn" });
    expect(audioBadge(row({ audio_deleted: true })).label).toBe("Saknas");
    expect(cloudBadge(row(), false, "vokt.se")).toEqual({
      label: "Ej synkad",
      tone: "ochre",
      icon: "cloud-upload",
      title: "Finns bara på den här datorn. Synka för att se den i dashboarden på vokt.se.",
    });
    expect(cloudBadge(row({ audio_deleted: true }), false, "x").label).toBe("Kan inte synkas");
    expect(cloudBadge(row({ audio_deleted: true, cloud_job_id: "j" }), false, "x").label).toBe("Synkad");
    expect(cloudBadge(row({ sync_status: "uploaded" }), false, "x")).toEqual({
      label: "Synkad",
      tone: "verified",
      icon: "cloud",
    });
    expect(cloudBadge(row({ sync_status: "uploaded" }), true, "x").label).toBe("Synkar…");
  });
});
