// What the page tells the user: the status notice, which keeps the last result, and the Undo
// offered for a while after something that can be taken back. The notice of an event never
// replaces that of a later one: a write's notice comes after the refresh that follows it, and a
// notice told meanwhile (a delivery pass ending, say) stays.
import type { Notice } from "../announce";
import type { Core } from "./core";

/** How long an Undo is offered, in milliseconds, while neither the pointer nor the focus is on it. */
export const undoMilliseconds = 10_000;

/** A message held back for its Undo: saved in Drafts, it goes to the outbox once the Undo has gone. */
export interface HeldMessage {
  /** The draft that holds it. */
  path: string;
  to: string;
  subject: string;
  body: string;
}

/** What an Undo takes back: an item moved to the Trash, or a message not handed to the outbox yet. */
export type UndoWhat =
  | { kind: "trash"; path: string; name: string; message: boolean }
  | { kind: "held"; message: HeldMessage };

export interface UndoOffer {
  /** Numbers the offers, so that a timer of an earlier one does not end a later one. */
  id: number;
  /** What the toast says beside its Undo. */
  text: string;
  what: UndoWhat;
  /** When its time ends, on the scheduler's clock; while paused, `left` says what remains. */
  endsAt: number;
  /** The milliseconds left while the pointer or the focus is on it; null while its time runs. */
  left: number | null;
}

export interface NoticesState {
  status: Notice;
  /** The number given to the last event that tells a notice; events are numbered as they happen. */
  lastEvent: number;
  /** The event whose notice is shown. */
  shownEvent: number;
  undo: UndoOffer | null;
  /** How many Undos were offered: the next one's number. */
  offers: number;
}

export const initialNotices: NoticesState = {
  status: { text: "Starting local workspace", tone: "info" },
  lastEvent: 0,
  shownEvent: 0,
  undo: null,
  offers: 0,
};

export const error = (text: string): Notice => ({ text, tone: "error" });
export const warning = (text: string): Notice => ({ text, tone: "warning" });
export const success = (text: string): Notice => ({ text, tone: "success" });
export const info = (text: string): Notice => ({ text, tone: "info" });

export interface Notices {
  /** Shows a notice now. */
  tell(notice: Notice): void;
  /** Takes the number of an event happening now, whose notice is told later (`tellFor`). */
  happening(): number;
  /** Tells the notice of `event`, unless that of a later event is shown. */
  tellFor(event: number, notice: Notice): void;
  /**
   * Offers an Undo with `text` for ten seconds of its own; an Undo offered before goes
   * (`gone` is called for it, as when its time ends or it is dismissed).
   */
  offerUndo(text: string, what: UndoWhat): void;
  /** Takes the Undo offered, for the Undo button or Ctrl+Z: gives what it takes back, or null. */
  takeUndo(): UndoWhat | null;
  /** The pointer or the focus is on the Undo: its time stands still. */
  pauseUndo(): void;
  /** The pointer and the focus have left the Undo: its time goes on. */
  resumeUndo(): void;
  /** Escape or the toast's close button: the Undo goes now. */
  dismissUndo(): void;
}

/** `gone` hears of each Undo that went without being used. */
export function createNotices(core: Core, gone: (what: UndoWhat) => void): Notices {
  const { scheduler } = core;
  /** The timer of the Undo offered, if its time runs. */
  let cancelTimer: () => void = () => {};
  const notices = () => core.get().notices;

  function end(offer: UndoOffer, used: boolean): void {
    if (notices().undo?.id !== offer.id) return;
    cancelTimer();
    cancelTimer = () => {};
    core.update("notices", { undo: null });
    if (!used) gone(offer.what);
  }

  function runTimer(offer: UndoOffer, milliseconds: number): void {
    cancelTimer();
    cancelTimer = scheduler.later(milliseconds, () => {
      const now = notices().undo;
      if (now?.id === offer.id && now.left === null) end(now, false);
    });
  }

  return {
    tell(notice) {
      core.update("notices", (now) => ({ status: notice, lastEvent: now.lastEvent + 1, shownEvent: now.lastEvent + 1 }));
    },
    happening() {
      const event = notices().lastEvent + 1;
      core.update("notices", { lastEvent: event });
      return event;
    },
    tellFor(event, notice) {
      if (event > notices().shownEvent) core.update("notices", { status: notice, shownEvent: event });
    },
    offerUndo(text, what) {
      const earlier = notices().undo;
      if (earlier) end(earlier, false);
      const id = notices().offers + 1;
      const offer: UndoOffer = { id, text, what, endsAt: scheduler.now() + undoMilliseconds, left: null };
      core.update("notices", { undo: offer, offers: id });
      runTimer(offer, undoMilliseconds);
    },
    takeUndo() {
      const offer = notices().undo;
      if (!offer) return null;
      end(offer, true);
      return offer.what;
    },
    pauseUndo() {
      const offer = notices().undo;
      if (!offer || offer.left !== null) return;
      cancelTimer();
      cancelTimer = () => {};
      core.update("notices", { undo: { ...offer, left: Math.max(0, offer.endsAt - scheduler.now()) } });
    },
    resumeUndo() {
      const offer = notices().undo;
      if (!offer || offer.left === null) return;
      const running = { ...offer, endsAt: scheduler.now() + offer.left, left: null };
      core.update("notices", { undo: running });
      runTimer(running, offer.left);
    },
    dismissUndo() {
      const offer = notices().undo;
      if (offer) end(offer, false);
    },
  };
}
