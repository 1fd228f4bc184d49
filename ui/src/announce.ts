// The status notice and how it looks and speaks: each tone its own colours and icon, failures
// announced assertively, the rest politely; a failure may offer the one action that helps.
import type { IconName } from "./icons";

/**
 * What a notice reports: a failure or refused action, something done with a catch (a write
 * whose refresh failed, work that waits to be tried again), a result, or anything else.
 */
export type Tone = "error" | "warning" | "success" | "info";

/** The one action a notice may offer, by what it does; the page binds it to the store's action. */
export type NoticeAction = "openSettings" | "signInAgain" | "retryRefresh" | "retrySync";

export const noticeActionLabels: Record<NoticeAction, string> = {
  openSettings: "Open Settings",
  signInAgain: "Sign in again",
  retryRefresh: "Retry now",
  retrySync: "Retry now",
};

/** The status notice: its text, its tone set by the code that knows how the action ended, and its action. */
export interface Notice {
  text: string;
  tone: Tone;
  action?: NoticeAction;
}

/** The aria-live politeness of the status notice while it shows `notice`. */
export function noticeLiveness(notice: Notice): "assertive" | "polite" {
  return notice.tone === "error" ? "assertive" : "polite";
}

/**
 * The icon of each tone: an alert for failures, a warning sign for warnings, the check mark
 * for results; `neutral` for the rest (the sign-in screen's own, or the frame's).
 */
export function toneIcon(tone: Tone, neutral: IconName): IconName {
  switch (tone) {
    case "error":
      return "circle-alert";
    case "warning":
      return "triangle-alert";
    case "success":
      return "circle-check";
    case "info":
      return neutral;
  }
}
