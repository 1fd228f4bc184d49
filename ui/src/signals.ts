// What the desktop shell tells the page besides command results: events it dispatches on the
// window. "mirovane:workspace-changed" is the live refresh's (liveRefresh.ts); these report
// trouble the user should hear of.

/** The workspace folder vanished (deleted or renamed) while the window is open. */
export const workspaceMissingEvent = "mirovane:workspace-missing";
/** Some workspace folders could not be watched: the system's limit of watches is reached. */
export const watchIncompleteEvent = "mirovane:watch-incomplete";
/** A token lookup gave up because the desktop keyring did not answer. */
export const keyringNotAnsweringEvent = "mirovane:keyring-not-answering";
