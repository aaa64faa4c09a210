// The three status chips of a library row: what the audio, the text and the cloud copy look like.
import type { Recording } from "../../stores/types";

export type BadgeTone = "muted" | "verified" | "brand" | "ochre";
export type BadgeIcon = "audio" | "text" | "spinner" | "cloud" | "cloud-upload" | "cloud-upload-pulse";

export interface Badge {
  label: string;
  tone: BadgeTone;
  icon: BadgeIcon;
  title?: string;
}

type Row = Pick<
  Recording,
  "audio_deleted" | "processing_state" | "has_segments" | "analysis_json" | "sync_status" | "cloud_job_id"
>;

export function isSynced(row: Pick<Recording, "sync_status" | "cloud_job_id">): boolean {
  return row.sync_status === "uploaded" || (row.cloud_job_id ?? "") !== "";
}

export function audioBadge(row: Row): Badge {
  if (row.audio_deleted) {
    return {
      label: "Saknas",
      tone: "muted",
      icon: "audio",
      title:
        "Ljudfilen finns inte längre på datorn — gallrad enligt din lagringspolicy, eller borttagen utanför appen. Transkript och analys påverkas inte.",
    };
  }
  return { label: "Finns", tone: "verified", icon: "audio", title: "Ljudfilen finns på den här datorn" };
}

export function textBadge(row: Row): Badge {
  const analysis = (row.analysis_json ?? "") !== "";
  const state = row.processing_state;
  if (state === "processing") {
    return {
      label: "Bearbetas",
      tone: "brand",
      icon: "spinner",
      title: "Inspelningen är sparad. Texten fylls på medan transkriberingen blir klar.",
    };
  }
  if ((state === "recovered" || state === "interrupted") && !row.has_segments && !analysis) {
    return {
      label: "Återställd inspelning",
      tone: "ochre",
      icon: "text",
      title: "Ljudet är sparat, men texten hann inte bli klar innan transkriberingen avbröts eller Vokt stängdes.",
    };
  }
  if (state === "interrupted" && row.has_segments) {
    return {
      label: "Ofullständig",
      tone: "ochre",
      icon: "text",
      title: "Transkriberingen avbröts innan den var klar. Ljudet är helt, men slutet av texten kan saknas.",
    };
  }
  if (row.has_segments || analysis) {
    return { label: "Finns", tone: "verified", icon: "text", title: "Transkript och analys finns på den här datorn" };
  }
  return {
    label: "Saknas",
    tone: "muted",
    icon: "text",
    title: "Ingen transkribering sparad för den här inspelningen",
  };
}

export function cloudBadge(row: Row, syncing: boolean, siteHost: string): Badge {
  if (syncing) return { label: "Synkar…", tone: "brand", icon: "cloud-upload-pulse" };
  if (isSynced(row)) return { label: "Synkad", tone: "verified", icon: "cloud" };
  if (row.audio_deleted) {
    return {
      label: "Kan inte synkas",
      tone: "muted",
      icon: "cloud",
      title: "Synk laddar upp ljudfilen, och den finns inte längre på datorn",
    };
  }
  return {
    label: "Ej synkad",
    tone: "ochre",
    icon: "cloud-upload",
    title: `Finns bara på den här datorn. Synka för att se den i dashboarden på ${siteHost}.`,
  };
}
