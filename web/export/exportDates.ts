// Dates of an export in local time with Swedish month names. An unreadable date throws, which
// fails the export as a whole rather than writing a wrong name or title.
import { format } from "date-fns";
import { sv } from "date-fns/locale";

export function meetingTime(createdAt: string): number {
  return new Date(createdAt).getTime();
}

export function formatMeetingDate(createdAt: string, pattern: string): string {
  return format(new Date(createdAt), pattern, { locale: sv });
}

// Ascending by time; a date that does not parse goes after all others; equal times keep their order.
export function sortByDate<T extends { createdAt: string }>(items: readonly T[]): T[] {
  const key = (item: T) => {
    const time = meetingTime(item.createdAt);
    return Number.isNaN(time) ? Number.POSITIVE_INFINITY : time;
  };
  return items
    .map((item, index) => ({ item, index, time: key(item) }))
    .sort((a, b) => (a.time === b.time ? a.index - b.index : a.time < b.time ? -1 : 1))
    .map((entry) => entry.item);
}
