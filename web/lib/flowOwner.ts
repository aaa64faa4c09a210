// The owner of a flow whose answers arrive late (a recording, the meeting shown, a sign-in
// attempt). A flow takes its owner before its first await and asks `current()` after every
// one; what it writes goes to `owner.key`, the id it was given, never to whatever is shown by
// the time the answer comes.
export interface FlowOwner<K> {
  readonly key: K;
  // Still the owner: nothing took its place since the flow began.
  current(): boolean;
}

// The owner as `read` names it now (for example the id of the meeting shown). `current()` is
// true while `read` still names the same key. Null when there is no owner.
export function takeOwner<K>(read: () => K | null | undefined): FlowOwner<K> | null {
  const key = read();
  if (key === null || key === undefined) return null;
  return { key, current: () => read() === key };
}

// A place that one flow at a time holds: each `claim` makes the earlier owners stale, also for
// the same key (a second start of the same recording supersedes the first).
export interface OwnerSlot<K> {
  claim(key: K): FlowOwner<K>;
  // Makes every owner stale (a reset, a stop).
  release(): void;
}

export function createOwnerSlot<K>(): OwnerSlot<K> {
  let generation = 0;
  return {
    claim(key) {
      generation += 1;
      const mine = generation;
      return { key, current: () => generation === mine };
    },
    release() {
      generation += 1;
    },
  };
}
