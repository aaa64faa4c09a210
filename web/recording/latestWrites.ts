// Writes of a value that changes while it is written (a recording's whole list of segments):
// per key one write runs at a time, and calls while it runs start one more write after it,
// which writes what stands by then. So the last change is always written, and no write
// overtakes an older one.
export class LatestWrites<K> {
  private readonly state = new Map<K, { tail: Promise<void>; queued: Promise<void> | null }>();

  run(key: K, write: () => Promise<void>): Promise<void> {
    let entry = this.state.get(key);
    if (!entry) {
      entry = { tail: Promise.resolve(), queued: null };
      this.state.set(key, entry);
    }
    if (entry.queued) return entry.queued;
    const mine = entry;
    const next = mine.tail.then(() => {
      mine.queued = null;
      return write();
    });
    mine.queued = next;
    const tail: Promise<void> = next
      .catch(() => undefined)
      .then(() => {
        if (mine.tail === tail && mine.queued === null) this.state.delete(key);
      });
    mine.tail = tail;
    return next;
  }
}
