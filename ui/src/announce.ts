// How the status notice speaks to screen readers: results politely, failures assertively.

// Lead-ins of the messages that report a failure or a refused action.
const failureLeadIns = [
  "Could not ",
  "Local workspace is not ready: ",
  "Support requests need an internet connection",
  "Sign in with Mirovane ID before",
  "Device identity is still being prepared",
  "Support request is already being submitted",
];

/** Whether a status message reports a failure (announced at once) rather than a result. */
export function isFailureMessage(message: string): boolean {
  // A document's title leads its "created locally" message and may read like a failure.
  if (message.endsWith(" created locally")) return false;
  return failureLeadIns.some((leadIn) => message.startsWith(leadIn));
}

/** The aria-live politeness of the status notice while it shows `message`. */
export function noticeLiveness(message: string): "assertive" | "polite" {
  return isFailureMessage(message) ? "assertive" : "polite";
}
