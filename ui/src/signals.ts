// What the desktop shell tells the page besides command results: events it dispatches on the
// window. "mirovane:workspace-changed" is the live refresh's (liveRefresh.ts); the first three
// here report trouble the user should hear of, the next three the delivery of queued work, the
// last a desktop notification the user clicked.

/** The workspace folder vanished (deleted or renamed) while the window is open. */
export const workspaceMissingEvent = "mirovane:workspace-missing";
/** Some workspace folders could not be watched: the system's limit of watches is reached. */
export const watchIncompleteEvent = "mirovane:watch-incomplete";
/** A token lookup gave up because the desktop keyring did not answer. */
export const keyringNotAnsweringEvent = "mirovane:keyring-not-answering";

/** A delivery pass started: the page's "Sync now" or the app's own. */
export const syncStartedEvent = "mirovane:sync-started";
/** A delivery pass ended; its `detail` tells what it did (a `SyncOutcome`). */
export const syncFinishedEvent = "mirovane:sync-finished";
/** A pass changed a job; its `detail` is the job's whole record (a `SyncJobRecord`). */
export const syncJobEvent = "mirovane:sync-job";

/** A desktop notification was clicked; its `detail` names the view to show: `{ view: "sync" }`. */
export const showViewEvent = "mirovane:show-view";
/** The views a notification may name. */
export const notifiedViews = ["sync", "settings"] as const;
