// Work that the interface shows as under way: a sign-in, a refresh.
import { useRef, useState } from "preact/hooks";
import { failureText } from "./portal";

export interface Running {
  /** True while at least one piece of work runs; drawn state. */
  running: boolean;
  /** The same, read at once: a second press that comes before the next draw sees it. */
  busy: () => boolean;
  /** Runs the work and counts it as running until it settles. */
  run: <T>(work: () => Promise<T>) => Promise<T>;
}

export function useRunning(): Running {
  const count = useRef(0);
  const [running, setRunning] = useState(false);
  return {
    running,
    busy: () => count.current > 0,
    run: async (work) => {
      count.current += 1;
      setRunning(true);
      try {
        return await work();
      } finally {
        count.current -= 1;
        if (count.current === 0) setRunning(false);
      }
    },
  };
}

/**
 * The refresh after a document is created or a message queued: the account status (when
 * there is a step for it), then the snapshot, each tried whatever the other did, so the
 * lists are fresh even when the portal fails. Gives what went wrong as text to append to the
 * action's own message ("; could not refresh the account status: ..."), or "".
 */
export async function refreshAfterWrite(steps: {
  accountStatus: (() => Promise<void>) | null;
  snapshot: () => Promise<void>;
}): Promise<string> {
  let problems = "";
  if (steps.accountStatus) {
    try {
      await steps.accountStatus();
    } catch (failure) {
      problems += `; could not refresh the account status: ${failureText(failure)}`;
    }
  }
  try {
    await steps.snapshot();
  } catch (failure) {
    problems += `; could not refresh the workspace: ${failureText(failure)}`;
  }
  return problems;
}
