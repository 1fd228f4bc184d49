import { describe, expect, it } from "vitest";
import { jobDone, jobState, jobTimes, markSentLabel, outcomeNotice, readOutcome, retryLabel, retryNowLabel, sendAgainLabel } from "./sync";
import type { SyncJobRecord, SyncOutcome } from "./types";

const none: SyncOutcome = { sent: 0, uploaded: 0, failed: 0, retrying: 0, unconfirmed: 0, conflicts: 0, firstFailure: "", stopped: "" };
const told = (change: Partial<SyncOutcome>) => outcomeNotice({ ...none, ...change });

describe("a pass's outcome", () => {
  it.each([
    [{ sent: 3 }, "Sent 3 messages", "success"],
    [{ sent: 1 }, "Sent 1 message", "success"],
    [{ uploaded: 2 }, "Uploaded 2 documents", "success"],
    [{ uploaded: 1 }, "Uploaded 1 document", "success"],
    [{ sent: 2, uploaded: 1 }, "Sent 2 messages; Uploaded 1 document", "success"],
    [{ uploaded: 1, conflicts: 1 }, "1 document went up as conflict copies: the storage had other versions", "warning"],
    [{ unconfirmed: 1 }, "1 message may have been sent; check it in Sync", "warning"],
    [{ unconfirmed: 2 }, "2 messages may have been sent; check them in Sync", "warning"],
    [{}, "Nothing to sync", "info"],
    [{ firstFailure: "ignored without a failure" }, "Nothing to sync", "info"],
    [
      { sent: 1, stopped: "The sync state could not be stored: No space left on device (os error 28)" },
      "Sent 1 message; Syncing stopped: The sync state could not be stored: No space left on device (os error 28)",
      "error",
    ],
  ])("%j is told as %j", (change, text, tone) => {
    expect(told(change)).toEqual({ text, tone });
  });

  it.each([
    [{ failed: 2, firstFailure: "535 Authentication failed" }, "2 items could not be synced: 535 Authentication failed", "error", undefined],
    [{ failed: 1 }, "1 item could not be synced", "error", undefined],
    [{ retrying: 1 }, "1 item will be tried again later", "warning", "retrySync"],
    [
      { sent: 1, failed: 1, retrying: 1, unconfirmed: 1, firstFailure: "Refused" },
      "Sent 1 message; 1 item could not be synced: Refused; 1 item will be tried again later; 1 message may have been sent; check it in Sync",
      "error",
      undefined,
    ],
  ])("%j, its jobs not told, names no kind of job: %j", (change, text, tone, action) => {
    expect(told(change)).toEqual(action ? { text, tone, action } : { text, tone });
  });

  /** A job's whole record as a pass tells it. */
  const record = (change: Partial<SyncJobRecord>): SyncJobRecord =>
    ({ id: "j", kind: "mail_send", title: "", detail: "", state: "queued", failure: "", result: "", document: "", conflict_copy: "", ...change }) as SyncJobRecord;

  it.each([
    [
      { failed: 1 },
      [record({ kind: "mail_send", state: "failed", failure: "message", detail: "The mail server refused a recipient (550)" })],
      { text: "1 message could not be sent: The mail server refused a recipient (550)", tone: "error" },
    ],
    [
      { failed: 1 },
      [record({ kind: "mail_send", state: "failed", failure: "settings", detail: "The mail server refused the user name or password" })],
      { text: "1 message could not be sent: The mail server refused the user name or password", tone: "error", action: "openSettings" },
    ],
    [
      { failed: 2 },
      [
        record({ kind: "file_upload", state: "failed", failure: "settings", detail: "The storage refused the user name or password" }),
        record({ kind: "file_upload", state: "failed", failure: "settings", detail: "The storage refused the user name or password" }),
      ],
      { text: "2 documents could not be uploaded: The file storage refused the user name or password", tone: "error", action: "openSettings" },
    ],
    [
      { retrying: 2 },
      [record({ kind: "mail_send", state: "retrying" }), record({ kind: "file_upload", state: "retrying" })],
      { text: "1 message will be tried again later; 1 document will be tried again later", tone: "warning", action: "retrySync" },
    ],
    [
      { sent: 1, uploaded: 1, conflicts: 1 },
      [record({ kind: "file_upload", state: "uploaded", result: "conflict_copy", document: "Plan.odt", conflict_copy: "Plan (conflict).odt" })],
      { text: "Sent 1 message; Plan.odt went up as Plan (conflict).odt: the storage had another version", tone: "warning" },
    ],
  ])("%j with the jobs the pass told of names each kind and its cause", (change, records, notice) => {
    expect(outcomeNotice({ ...none, ...change }, records)).toEqual(notice);
  });

  it("shows the failure's text by the rule for names", () => {
    expect(told({ failed: 1, firstFailure: "No such user \u202Eevil\u200B" }).text).toBe(
      "1 item could not be synced: No such user [U+202E]evil[U+200B]",
    );
  });

  it("is read from the event's detail, anything unreadable as none", () => {
    expect(
      readOutcome({ sent: 3, uploaded: 2, failed: 1, retrying: 0, unconfirmed: 2, conflicts: 1, firstFailure: "x", stopped: "full" }),
    ).toEqual({
      sent: 3,
      uploaded: 2,
      failed: 1,
      retrying: 0,
      unconfirmed: 2,
      conflicts: 1,
      firstFailure: "x",
      stopped: "full",
    });
    expect(readOutcome(undefined)).toEqual(none);
    expect(readOutcome("sent 3")).toEqual(none);
    expect(
      readOutcome({ sent: "3", failed: -2, retrying: 0.5, unconfirmed: Number.NaN, firstFailure: null, stopped: 4 }),
    ).toEqual(none);
  });
});

describe("a job's times", () => {
  // 2024-01-03 20:41 in Manila, where the tests' clock is.
  const at2041 = Date.UTC(2024, 0, 3, 12, 41) / 1000;
  const waiting = { state: "retrying", next_attempt_at: at2041, changed_at: at2041 - 600, created_at: at2041 - 900 } as SyncJobRecord;

  it("say when a job waiting to retry is tried next, on the 24-hour clock", () => {
    expect(jobTimes(waiting, at2041 - 60)).toEqual({ changed: at2041 - 600, nextTry: "Next try at 20:41" });
  });

  it.each([
    ["once its time has come", waiting, at2041],
    ["for a job in another state", { ...waiting, state: "failed" }, at2041 - 60],
  ])("say no next try %s", (_, record, now) => {
    expect(jobTimes(record, now).nextTry).toBe("");
  });

  it("fall back to when the job was made when its state never changed", () => {
    expect(jobTimes({ ...waiting, changed_at: 0 }, 0).changed).toBe(at2041 - 900);
  });
});

describe("job states", () => {
  it("each have their own look, icon and label", () => {
    const states = ["queued", "sending", "uploading", "sent", "uploaded", "retrying", "failed", "unconfirmed"];
    expect(states.map((state) => [state, jobState(state)])).toEqual([
      ["queued", { look: "queued", icon: "clock", label: "Queued" }],
      ["sending", { look: "in-progress", icon: "loader-circle", label: "Sending" }],
      ["uploading", { look: "in-progress", icon: "loader-circle", label: "Uploading" }],
      ["sent", { look: "done", icon: "circle-check", label: "Sent" }],
      ["uploaded", { look: "done", icon: "circle-check", label: "Uploaded" }],
      ["retrying", { look: "retrying", icon: "rotate-cw", label: "Will retry" }],
      ["failed", { look: "failed", icon: "circle-x", label: "Failed" }],
      ["unconfirmed", { look: "unconfirmed", icon: "circle-question-mark", label: "Not confirmed" }],
    ]);
    const looks = new Set(states.map((state) => jobState(state).look));
    expect(looks.size).toBe(6);
  });

  it("show an upload done as a conflict copy as a warning of its own", () => {
    expect(jobState("uploaded", { result: "conflict_copy" })).toEqual({ look: "conflict", icon: "triangle-alert", label: "Conflict copy" });
    expect(jobState("uploaded", { result: "done" }).look).toBe("done");
  });

  it("that this page does not know show as their own text", () => {
    expect(jobState("paused")).toEqual({ look: "other", icon: "refresh-ccw", label: "paused" });
    expect(jobState("toString")).toEqual({ look: "other", icon: "refresh-ccw", label: "toString" });
  });

  it("are done once sent or uploaded", () => {
    const job = (state: string) => ({ id: "1", title: "t", detail: "d", state });
    expect(["sent", "uploaded"].map((s) => jobDone(job(s)))).toEqual([true, true]);
    expect(["queued", "sending", "uploading", "retrying", "failed", "unconfirmed"].some((s) => jobDone(job(s)))).toBe(false);
  });

  it("name the job in their actions' names", () => {
    expect(retryLabel("Send Plan")).toBe("Retry Send Plan");
    expect(sendAgainLabel("Send Plan")).toBe("Send again: Send Plan");
    expect(markSentLabel("Send Plan")).toBe("Mark as sent: Send Plan");
    expect(retryNowLabel("Send Plan")).toBe("Retry Send Plan now");
    expect(retryLabel("Send \u202Eevil")).toBe("Retry Send [U+202E]evil");
  });
});
