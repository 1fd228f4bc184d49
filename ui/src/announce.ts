// The status notice and how it speaks to screen readers: results politely, failures assertively.

/** What a notice reports: a failure or refused action, a result, or anything else. */
export type Tone = "error" | "success" | "info";

/** The status notice: its text, and its tone, set by the code that knows how the action ended. */
export interface Notice {
  text: string;
  tone: Tone;
}

/** The aria-live politeness of the status notice while it shows `notice`. */
export function noticeLiveness(notice: Notice): "assertive" | "polite" {
  return notice.tone === "error" ? "assertive" : "polite";
}
