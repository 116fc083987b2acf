// The page's own registry of event handlers. The native side calls one function per event; this
// fans it out to the handlers registered for that name, in registration order.

import type { EventHandler, Unlisten } from "./types";

export class EventRegistry {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    // Wrapped so the same function registered twice gets two independent registrations.
    const entry: EventHandler = (e) => handler(e);
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(entry);
    return () => {
      const current = this.handlers.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.handlers.delete(event);
    };
  }

  count(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    // A snapshot: handlers that unlisten or listen while we deliver do not disturb this event.
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (error) {
        // One failing handler must not keep the event from the others.
        console.error(`handler of ${event} failed`, error);
      }
    }
  }
}
