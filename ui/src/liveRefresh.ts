// Follows changes made to the workspace outside the app: the desktop shell dispatches
// "mirovane:workspace-changed" on the window once changes on disk have settled.

export const workspaceChangedEvent = "mirovane:workspace-changed";

export interface LiveRefresh {
  /** A change was reported: fetch once, or once more after the fetch under way. */
  request(): void;
  /** Starts fetching; changes reported before are caught up with one fetch. */
  enable(): void;
}

/**
 * Runs `fetch` for reported changes, never two at a time: a change that arrives during a fetch
 * schedules exactly one more. A failed fetch is dropped; the next change tries again.
 */
export function createLiveRefresh(fetch: () => Promise<void>): LiveRefresh {
  let enabled = false;
  let running = false;
  let pending = false;

  async function run(): Promise<void> {
    running = true;
    try {
      while (pending) {
        pending = false;
        try {
          await fetch();
        } catch {
          // The view keeps the snapshot it has; the refresh button reports failures.
        }
      }
    } finally {
      running = false;
    }
  }

  return {
    request() {
      pending = true;
      if (enabled && !running) void run();
    },
    enable() {
      enabled = true;
      if (pending && !running) void run();
    },
  };
}
