import { describe, expect, it } from "vitest";
import { jobDone, jobState, markSentLabel, outcomeNotice, readOutcome, retryLabel, sendAgainLabel } from "./sync";
import type { SyncOutcome } from "./types";

const none: SyncOutcome = { sent: 0, uploaded: 0, failed: 0, retrying: 0, unconfirmed: 0, conflicts: 0, firstFailure: "", stopped: "" };
const told = (change: Partial<SyncOutcome>) => outcomeNotice({ ...none, ...change });

describe("a pass's outcome", () => {
  it.each([
    [{ sent: 3 }, "Sent 3 messages", "success"],
    [{ sent: 1 }, "Sent 1 message", "success"],
    [{ uploaded: 2 }, "Uploaded 2 documents", "success"],
    [{ uploaded: 1 }, "Uploaded 1 document", "success"],
    [{ sent: 2, uploaded: 1 }, "Sent 2 messages; Uploaded 1 document", "success"],
    [{ failed: 2, firstFailure: "535 Authentication failed" }, "2 messages could not be sent: 535 Authentication failed", "error"],
    [{ failed: 1 }, "1 message could not be sent", "error"],
    [{ retrying: 1 }, "1 message will be sent again later", "info"],
    [{ retrying: 4 }, "4 messages will be sent again later", "info"],
    [{ unconfirmed: 1 }, "1 message may have been sent; check it in Sync", "info"],
    [{ unconfirmed: 2 }, "2 messages may have been sent; check them in Sync", "info"],
    [
      { sent: 1, failed: 1, retrying: 1, unconfirmed: 1, firstFailure: "Refused" },
      "Sent 1 message; 1 message could not be sent: Refused; 1 message will be sent again later; 1 message may have been sent; check it in Sync",
      "error",
    ],
    [{ sent: 2, retrying: 1 }, "Sent 2 messages; 1 message will be sent again later", "info"],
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

  it("shows the failure's text by the rule for names", () => {
    expect(told({ failed: 1, firstFailure: "No such user \u202Eevil\u200B" }).text).toBe(
      "1 message could not be sent: No such user [U+202E]evil[U+200B]",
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
    expect(retryLabel("Send \u202Eevil")).toBe("Retry Send [U+202E]evil");
  });
});
