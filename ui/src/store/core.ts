// The store's machinery: one state made of slices, each changed only through `update`, the
// listeners told after every change, and the clock its timers run on.
import type { DeliveryState } from "./delivery";
import type { DocumentsState } from "./documents";
import type { MailState } from "./mail";
import type { NoticesState } from "./notices";
import type { SessionState } from "./session";
import type { ViewState } from "./view";

/** The workspace's state, a slice for each concern; each slice keeps what decides which answer wins. */
export interface WorkspaceState {
  session: SessionState;
  documents: DocumentsState;
  mail: MailState;
  delivery: DeliveryState;
  notices: NoticesState;
  view: ViewState;
}

export type SliceName = keyof WorkspaceState;

/** Runs `run` after `milliseconds`; gives the call that cancels it. Tests give their own clock. */
export interface Scheduler {
  later(milliseconds: number, run: () => void): () => void;
  /** The clock's time in milliseconds, for a timer that is paused and goes on later. */
  now(): number;
}

export const timerScheduler: Scheduler = {
  later(milliseconds, run) {
    const timer = setTimeout(run, milliseconds);
    return () => clearTimeout(timer);
  },
  now: () => performance.now(),
};

type Change<T> = Partial<T> | ((now: T) => Partial<T>);

/** The fields of a slice that count work under way. */
export type CountKey<T> = { [P in keyof T]: T[P] extends number ? P : never }[keyof T];

export interface Core {
  get(): WorkspaceState;
  /** Changes one slice (by the fields given, or by those `change` gives for the slice as it is) and tells the listeners. */
  update<K extends SliceName>(slice: K, change: Change<WorkspaceState[K]>): void;
  subscribe(listener: () => void): () => void;
  readonly scheduler: Scheduler;
}

export function createCore(initial: WorkspaceState, scheduler: Scheduler): Core {
  let state = initial;
  const listeners = new Set<() => void>();
  const apply = <K extends SliceName>(slice: K, change: Change<WorkspaceState[K]>) => {
    const now = state[slice];
    const fields = typeof change === "function" ? change(now) : change;
    state = { ...state, [slice]: { ...now, ...fields } };
  };
  const tell = () => listeners.forEach((listener) => listener());
  return {
    get: () => state,
    update(slice, change) {
      apply(slice, change);
      tell();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    scheduler,
  };
}

/** Counts `work` as under way in the slice's field `key` until it settles, for its busy flag. */
export async function counting<K extends SliceName, T>(
  core: Core,
  slice: K,
  key: CountKey<WorkspaceState[K]>,
  work: () => Promise<T>,
): Promise<T> {
  const step = (by: number) =>
    core.update(slice, (now) => ({ [key]: (now[key] as number) + by }) as unknown as Partial<WorkspaceState[K]>);
  step(1);
  try {
    return await work();
  } finally {
    step(-1);
  }
}
