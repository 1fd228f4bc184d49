// The messages of Drafts and the Outbox as the Mail view lists them: what each offers, and the
// texts of the notices and accessible names, each subject and address shown by the rule for names.
import { nameText } from "./nameText";
import { jobState } from "./sync";
import type { MailMessage } from "./types";

/** A message's name where a notice or a button names it: its subject, or a stand-in without one. */
export function messageName(message: Pick<MailMessage, "subject">): string {
  return message.subject.trim() === "" ? "(no subject)" : message.subject;
}

/** What the user may do with a message of the list now. */
export type MessageActions = "edit" | "wait" | "none";

/**
 * A draft may be edited and discarded; so may a queued message that is not being sent (taken
 * back into Drafts first). One being sent waits, and so does every queued one while a delivery
 * pass runs (`passRunning`): the pass may take it up at any moment, and the desktop refuses to
 * change the outbox meanwhile. A sent one, or one in a state this page does not know, offers
 * nothing.
 */
export function messageActions(message: MailMessage, passRunning = false): MessageActions {
  if (message.mailbox === "Drafts") return "edit";
  if (!["queued", "sending", "retrying", "failed", "unconfirmed"].includes(message.state)) return "none";
  return message.state === "sending" || passRunning ? "wait" : "edit";
}

/** The state a queued message shows, as the Sync view words its job's state. */
export function messageStateLabel(message: MailMessage): string {
  return jobState(message.state).label;
}

export const sendingHint = "Being sent now";
export const passRunningHint = "A delivery pass is running; try again when it ends";
export const editLabel = (message: MailMessage) => `Edit ${nameText(messageName(message))}`;
export const discardLabel = (message: MailMessage) => `Discard ${nameText(messageName(message))}`;

export const draftSavedText = "Draft saved";
export const takenBackText = "Taken back from the outbox: it will not be sent";
export const saveDraftFailedText = (failure: string) => `Could not save draft: ${failure}`;
export const openFailedText = (message: MailMessage, failure: string) => `Could not open ${nameText(messageName(message))}: ${failure}`;
export const takeBackFailedText = (message: MailMessage, failure: string) =>
  `Could not take ${nameText(messageName(message))} back from the outbox: ${failure}`;
export const discardFailedText = (message: MailMessage, failure: string) => `Could not discard ${nameText(messageName(message))}: ${failure}`;
export const listFailedText = (failure: string) => `Could not read Drafts and the Outbox: ${failure}`;
