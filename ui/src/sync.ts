// Delivery of queued work as the page tells it: each job's state as a look (an icon, a label,
// a class), what a delivery pass did as a notice, and the jobs still waiting to be done.
import type { Notice } from "./announce";
import { fileName } from "./format";
import type { IconName } from "./icons";
import { nameText } from "./nameText";
import type { SyncJob, SyncJobRecord, SyncOutcome } from "./types";

/** The looks of the job states: each its own icon, label and class, never colour alone. */
export type StateLook = "queued" | "in-progress" | "done" | "conflict" | "retrying" | "failed" | "unconfirmed" | "other";

export interface JobState {
  look: StateLook;
  icon: IconName;
  label: string;
}

const jobStates: Record<string, JobState> = {
  queued: { look: "queued", icon: "clock", label: "Queued" },
  sending: { look: "in-progress", icon: "loader-circle", label: "Sending" },
  uploading: { look: "in-progress", icon: "loader-circle", label: "Uploading" },
  sent: { look: "done", icon: "circle-check", label: "Sent" },
  uploaded: { look: "done", icon: "circle-check", label: "Uploaded" },
  retrying: { look: "retrying", icon: "rotate-cw", label: "Will retry" },
  failed: { look: "failed", icon: "circle-x", label: "Failed" },
  unconfirmed: { look: "unconfirmed", icon: "circle-question-mark", label: "Not confirmed" },
};

/** A document that went up under another name because the storage had another version: a warning. */
const conflictState: JobState = { look: "conflict", icon: "triangle-alert", label: "Conflict copy" };

/**
 * How a job's state is shown; a state this page does not know shows as its own text. With its
 * whole record, an upload done as a conflict copy shows as such.
 */
export function jobState(state: string, record?: Pick<SyncJobRecord, "result">): JobState {
  if (state === "uploaded" && record?.result === "conflict_copy") return conflictState;
  return Object.prototype.hasOwnProperty.call(jobStates, state)
    ? jobStates[state]
    : { look: "other", icon: "refresh-ccw", label: state };
}

/** Whether a job is done with: its message sent or its document uploaded. */
export function jobDone(job: SyncJob): boolean {
  return job.state === "sent" || job.state === "uploaded";
}

/** The accessible names of a job's actions, which name the job. */
export const retryLabel = (title: string) => `Retry ${nameText(title)}`;
export const retryNowLabel = (title: string) => `Retry ${nameText(title)} now`;
export const sendAgainLabel = (title: string) => `Send again: ${nameText(title)}`;
export const markSentLabel = (title: string) => `Mark as sent: ${nameText(title)}`;

export const removeLabel = (title: string) => `Remove ${nameText(title)}`;
export const removedText = (title: string) => `${nameText(title)} removed from the queue`;
export const removeFailedText = (title: string, failure: string) => `Could not remove ${nameText(title)}: ${failure}`;

export const retriedText = (title: string) => `${nameText(title)} queued again`;
export const markedSentText = (title: string) => `${nameText(title)} marked as sent`;
export const retryFailedText = (title: string, failure: string) => `Could not queue ${nameText(title)} again: ${failure}`;
export const markFailedText = (title: string, failure: string) => `Could not mark ${nameText(title)} as sent: ${failure}`;
export const startFailedText = (failure: string) => `Could not start syncing: ${failure}`;
export const nothingToSyncText = "Nothing to sync";
export const stoppedText = (why: string) => `Syncing stopped: ${nameText(why)}`;

function count(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) && value > 0 ? value : 0;
}

/** The outcome a "mirovane:sync-finished" event carries; anything unreadable counts as none. */
export function readOutcome(detail: unknown): SyncOutcome {
  const fields = detail !== null && typeof detail === "object" ? (detail as Record<string, unknown>) : {};
  return {
    sent: count(fields.sent),
    uploaded: count(fields.uploaded),
    failed: count(fields.failed),
    retrying: count(fields.retrying),
    unconfirmed: count(fields.unconfirmed),
    conflicts: count(fields.conflicts),
    firstFailure: typeof fields.firstFailure === "string" ? fields.firstFailure : "",
    stopped: typeof fields.stopped === "string" ? fields.stopped : "",
  };
}

const messages = (n: number) => (n === 1 ? "1 message" : `${n} messages`);
const documents = (n: number) => (n === 1 ? "1 document" : `${n} documents`);
const items = (n: number) => (n === 1 ? "1 item" : `${n} items`);

/** The last part of a path: the name a notice gives a document. */

/** A document that went up as a conflict copy, both files named. */
export const conflictText = (document: string, copy: string) =>
  `${nameText(document)} went up as ${nameText(copy)}: the storage had another version`;
export const conflictsText = (n: number) => `${documents(n)} went up as conflict copies: the storage had other versions`;

/**
 * A failure in words, naming the part of the delivery settings it concerns: the storage's own
 * texts call it "the storage", which the Settings view names "File storage".
 */
export function causeText(record: Pick<SyncJobRecord, "kind" | "failure" | "detail">): string {
  if (record.kind === "file_upload" && record.failure === "settings") return record.detail.replace(/^The storage\b/, "The file storage");
  return record.detail;
}

/** The jobs of a pass in one state, by kind: messages and documents; null when the pass's count is not all told. */
function byKind(records: readonly SyncJobRecord[], state: string, count: number) {
  const mail = records.filter((record) => record.state === state && record.kind === "mail_send");
  const files = records.filter((record) => record.state === state && record.kind === "file_upload");
  return mail.length + files.length === count ? { mail, files } : null;
}

/**
 * What a pass did, as the notice says it: what went, then what did not, each job named by what
 * it is (a message or a document) where the pass told of it. A failure makes it an error
 * (announced at once), with "Open Settings" when the settings are the cause; a conflict copy,
 * work left to go later or an unconfirmed message make it a warning ("Retry now" for what waits);
 * a pass that only delivered is a success.
 */
export function outcomeNotice(outcome: SyncOutcome, records: readonly SyncJobRecord[] = []): Notice {
  const { sent, uploaded, failed, retrying, unconfirmed, conflicts, firstFailure, stopped } = outcome;
  const parts: string[] = [];
  if (sent > 0) parts.push(`Sent ${messages(sent)}`);
  const plain = uploaded - Math.min(conflicts, uploaded);
  if (plain > 0) parts.push(`Uploaded ${documents(plain)}`);
  if (conflicts > 0) {
    const copies = records.filter((record) => record.result === "conflict_copy");
    if (copies.length === conflicts) parts.push(...copies.map((record) => conflictText(fileName(record.document), record.conflict_copy)));
    else parts.push(conflictsText(conflicts));
  }
  if (failed > 0) {
    const told = byKind(records, "failed", failed);
    const reason = (text: string) => (text === "" ? "" : `: ${nameText(text)}`);
    if (told) {
      if (told.mail.length > 0) parts.push(`${messages(told.mail.length)} could not be sent${reason(causeText(told.mail[0]))}`);
      if (told.files.length > 0) parts.push(`${documents(told.files.length)} could not be uploaded${reason(causeText(told.files[0]))}`);
    } else {
      parts.push(`${items(failed)} could not be synced${reason(firstFailure)}`);
    }
  }
  if (retrying > 0) {
    const told = byKind(records, "retrying", retrying);
    if (told) {
      if (told.mail.length > 0) parts.push(`${messages(told.mail.length)} will be tried again later`);
      if (told.files.length > 0) parts.push(`${documents(told.files.length)} will be tried again later`);
    } else {
      parts.push(`${items(retrying)} will be tried again later`);
    }
  }
  if (unconfirmed > 0) {
    parts.push(`${messages(unconfirmed)} may have been sent; check ${unconfirmed === 1 ? "it" : "them"} in Sync`);
  }
  if (stopped !== "") parts.push(stoppedText(stopped));
  if (parts.length === 0) return { text: nothingToSyncText, tone: "info" };
  const text = parts.join("; ");
  if (failed > 0 || stopped !== "") {
    const settings = records.some((record) => record.state === "failed" && record.failure === "settings");
    return settings ? { text, tone: "error", action: "openSettings" } : { text, tone: "error" };
  }
  if (retrying > 0) return { text, tone: "warning", action: "retrySync" };
  if (unconfirmed > 0 || conflicts > 0) return { text, tone: "warning" };
  return { text, tone: "success" };
}

const recordTexts = ["id", "kind", "title", "detail", "state", "stage", "failure", "failure_text", "result", "message",
  "sent_copy", "document", "remote_name", "conflict_copy"] as const;
const recordNumbers = ["created_at", "attempts", "next_attempt_at", "changed_at", "sent_at", "uploaded_at"] as const;

/** A job's whole record from a command or an event; null when it is none (no id, a field of the wrong type). */
export function readJobRecord(value: unknown): SyncJobRecord | null {
  if (value === null || typeof value !== "object") return null;
  const fields = value as Record<string, unknown>;
  const record: Record<string, string | number> = {};
  for (const key of recordTexts) {
    if (typeof fields[key] !== "string") return null;
    record[key] = fields[key] as string;
  }
  for (const key of recordNumbers) {
    const n = fields[key];
    if (typeof n !== "number" || !Number.isInteger(n) || n < 0) return null;
    record[key] = n;
  }
  return record.id === "" ? null : (record as unknown as SyncJobRecord);
}

// A time later today, on the 24-hour clock: "Next try at 20:41".
const clockFormatter = new Intl.DateTimeFormat("en-PH", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });

/** When a job is shown to have last changed, and, for one waiting to retry, when it is tried next. */
export function jobTimes(record: SyncJobRecord | undefined, now: number = Date.now() / 1000): { changed: number; nextTry: string } {
  if (record === undefined) return { changed: 0, nextTry: "" };
  const changed = record.changed_at || record.created_at;
  const later = record.state === "retrying" && record.next_attempt_at > now;
  return { changed, nextTry: later ? `Next try at ${clockFormatter.format(new Date(record.next_attempt_at * 1000))}` : "" };
}
