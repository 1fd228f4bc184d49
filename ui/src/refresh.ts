// The two steps of a refresh, the account status and the snapshot, and how they are run.
import { failureText } from "./portal";

export type RefreshStep = "accountStatus" | "snapshot";

/** The steps of a refresh; the account status only when there is a session to refresh. */
export interface RefreshSteps {
  accountStatus: (() => Promise<void>) | null;
  snapshot: () => Promise<void>;
  /** After both succeeded: whether the snapshot shows an account other than the one now stored. */
  stale?: () => boolean;
}

/**
 * Runs both steps of a refresh at once: the snapshot never waits for the portal, which can
 * take up to its time limit to answer. A snapshot taken before the new status was stored and
 * found stale is taken again. Settles when all have; gives what failed, the account status
 * first, each as `[step, failure]`.
 */
export async function refreshSteps(steps: RefreshSteps): Promise<[RefreshStep, unknown][]> {
  const [status, first] = await Promise.allSettled([steps.accountStatus?.(), steps.snapshot()]);
  let snapshot = first;
  if (status.status === "fulfilled" && snapshot.status === "fulfilled" && steps.stale?.()) {
    [snapshot] = await Promise.allSettled([steps.snapshot()]);
  }
  const failures: [RefreshStep, unknown][] = [];
  if (status.status === "rejected") failures.push(["accountStatus", status.reason]);
  if (snapshot.status === "rejected") failures.push(["snapshot", snapshot.reason]);
  return failures;
}

/**
 * The refresh after a document is created or a message queued: both steps, each whatever the
 * other did, so the lists are fresh even when the portal fails. Gives what went wrong as text
 * to append to the action's own message ("; could not refresh the account status: ..."), or "".
 */
export async function refreshAfterWrite(steps: RefreshSteps): Promise<string> {
  const what = { accountStatus: "the account status", snapshot: "the workspace" };
  const failures = await refreshSteps(steps);
  return failures.map(([step, failure]) => `; could not refresh ${what[step]}: ${failureText(failure)}`).join("");
}
