// The Sync view driven as a user does: each job's state, the actions on the jobs that wait for
// the user, "Sync now" and what a delivery pass tells when it ends.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { workspaceChangedEvent } from "./liveRefresh";
import { syncFinishedEvent, syncJobEvent, syncStartedEvent } from "./signals";
import type { FakeNative } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, startSignedIn, tearDownPage } from "./testing/setup";
import type { SyncJob } from "./types";

let native: FakeNative;
let page: Page;

beforeEach(() => {
  ({ native, page } = setUpPage());
});

afterEach(() => tearDownPage(page));

const job = (id: string, title: string, state: string, detail = `${title}: ${state}`): SyncJob => ({ id, title, detail, state });

async function openSync(jobs: SyncJob[]) {
  native.jobs = jobs;
  await startSignedIn(native, page);
  await page.open("Sync");
}

const rows = () => [...page.root.querySelectorAll<HTMLElement>(".sync-row")];
const row = (title: string) => rows().find((r) => r.querySelector("strong")?.textContent === title)!;
const labelled = (label: string) => page.root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const liveness = () => page.root.querySelector('[role="status"]')?.getAttribute("aria-live");
const finished = (detail: Record<string, unknown>) =>
  window.dispatchEvent(
    new CustomEvent(syncFinishedEvent, {
      detail: { sent: 0, uploaded: 0, failed: 0, retrying: 0, unconfirmed: 0, firstFailure: "", ...detail },
    }),
  );

describe("job rows", () => {
  it("show each state by its own icon, label and look, with the detail", async () => {
    await openSync([
      job("1", "Send Queued", "queued", "Waiting for the next pass"),
      job("2", "Send Sending", "sending"),
      job("3", "Send Sent", "sent", "Accepted by smtp.mirovane.example"),
      job("4", "Send Retrying", "retrying", "421 Try again later"),
      job("5", "Send Failed", "failed", "550 No such user"),
      job("6", "Send Unconfirmed", "unconfirmed", "The connection closed before the server answered"),
      job("7", "Upload Plan.odt", "uploading"),
      job("8", "Upload Notes.odt", "uploaded"),
      job("9", "Upload Odd.odt", "paused"),
    ]);
    const shown = rows().map((r) => [
      [...r.classList].filter((name) => name !== "sync-row" && name !== "with-action").join(" "),
      r.querySelector("svg")?.getAttribute("class")?.match(/lucide-([a-z-]+)/)?.[1],
      r.querySelector(".sync-state")?.textContent,
      r.querySelector("small")?.textContent,
    ]);
    expect(shown).toEqual([
      ["is-queued", "clock", "Queued", "Waiting for the next pass"],
      ["is-in-progress", "loader-circle", "Sending", "Send Sending: sending"],
      ["is-done", "circle-check", "Sent", "Accepted by smtp.mirovane.example"],
      ["is-retrying", "rotate-cw", "Will retry", "421 Try again later"],
      ["is-failed", "circle-x", "Failed", "550 No such user"],
      ["is-unconfirmed", "circle-question-mark", "Not confirmed", "The connection closed before the server answered"],
      ["is-in-progress", "loader-circle", "Uploading", "Upload Plan.odt: uploading"],
      ["is-done", "circle-check", "Uploaded", "Upload Notes.odt: uploaded"],
      ["is-other", "refresh-ccw", "paused", "Upload Odd.odt: paused"],
    ]);
  });

  it("offer Retry on a failed job, Send again and Mark as sent on an unconfirmed one, Retry now on one waiting to retry", async () => {
    await openSync([job("1", "Send Plan", "failed"), job("2", "Send Minutes", "unconfirmed"), job("3", "Send Later", "retrying")]);
    const buttons = (title: string) =>
      [...row(title).querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-label")]);
    expect(buttons("Send Plan")).toEqual([
      ["Retry", "Retry Send Plan"],
      ["Remove", "Remove Send Plan"],
    ]);
    expect(buttons("Send Minutes")).toEqual([
      ["Send again", "Send again: Send Minutes"],
      ["Mark as sent", "Mark as sent: Send Minutes"],
    ]);
    expect(buttons("Send Later")).toEqual([["Retry now", "Retry Send Later now"]]);
  });

  it("name a job by the rule for names in their buttons' names", async () => {
    await openSync([job("1", "Send \u202Eevil", "failed"), job("2", "Send \u200BMinutes", "unconfirmed")]);
    expect(labelled("Retry Send [U+202E]evil")).not.toBeNull();
    expect(labelled("Send again: Send [U+200B]Minutes")).not.toBeNull();
    expect(labelled("Mark as sent: Send [U+200B]Minutes")).not.toBeNull();
  });

  it("queue a failed job again with Retry; the row shows its new state and the others stay as drawn", async () => {
    await openSync([job("1", "Send Plan", "failed", "550 No such user"), job("2", "Send Other", "queued")]);
    const other = row("Send Other");
    native.held.add("retry_sync_job");
    labelled("Retry Send Plan")!.click();
    await page.until(() => expect(labelled("Retry Send Plan")!.disabled).toBe(true));
    native.release("retry_sync_job");
    await page.until(() => expect(page.notice()).toBe("Send Plan queued again"));
    expect(native.calls.find((call) => call.command === "retry_sync_job")?.args).toEqual({ id: "1" });
    expect(row("Send Plan").querySelector(".sync-state")?.textContent).toBe("Queued");
    expect(row("Send Plan").querySelector("small")?.textContent).toBe("Queued again");
    expect(labelled("Retry Send Plan")).toBeNull();
    expect(row("Send Other")).toBe(other);
  });

  it("send an unconfirmed job again, or mark it as sent", async () => {
    await openSync([job("1", "Send Plan", "unconfirmed"), job("2", "Send Minutes", "unconfirmed")]);
    labelled("Send again: Send Plan")!.click();
    await page.until(() => expect(page.notice()).toBe("Send Plan queued again"));
    expect(row("Send Plan").querySelector(".sync-state")?.textContent).toBe("Queued");
    labelled("Mark as sent: Send Minutes")!.click();
    await page.until(() => expect(page.notice()).toBe("Send Minutes marked as sent"));
    expect(row("Send Minutes").querySelector(".sync-state")?.textContent).toBe("Sent");
    expect(native.calls.filter((call) => ["retry_sync_job", "mark_sync_job_sent"].includes(call.command))).toEqual([
      { command: "retry_sync_job", args: { id: "1" } },
      { command: "mark_sync_job_sent", args: { id: "2" } },
    ]);
  });

  it("say why an action failed", async () => {
    await openSync([job("1", "Send Plan", "failed")]);
    native.failures.set("retry_sync_job", "The job's file is gone");
    labelled("Retry Send Plan")!.click();
    await page.until(() => expect(page.notice()).toBe("Could not queue Send Plan again: The job's file is gone"));
    expect(liveness()).toBe("assertive");
    expect(labelled("Retry Send Plan")!.disabled).toBe(false);
  });

  it("follow the live workspace as the desktop delivers", async () => {
    await openSync([job("1", "Send Plan", "queued")]);
    native.jobs = [job("1", "Send Plan", "sending")];
    window.dispatchEvent(new Event(workspaceChangedEvent));
    await page.until(() => expect(row("Send Plan").querySelector(".sync-state")?.textContent).toBe("Sending"));
    native.jobs = [job("1", "Send Plan", "sent", "Accepted")];
    window.dispatchEvent(new Event(workspaceChangedEvent));
    await page.until(() => expect(row("Send Plan").querySelector(".sync-state")?.textContent).toBe("Sent"));
    expect(row("Send Plan").classList.contains("is-done")).toBe(true);
  });
});

describe("Sync now", () => {
  it("starts a pass and waits for its end, which the notice tells", async () => {
    await openSync([job("1", "Send Plan", "queued")]);
    expect(page.button("Sync now").disabled).toBe(false);
    expect(page.root.querySelector(".panel-heading .status-badge")?.textContent).toBe("Ready");
    page.button("Sync now").click();
    await page.until(() => expect(page.button("Sync now").disabled).toBe(true));
    expect(native.commands().filter((command) => command === "start_sync")).toHaveLength(1);
    expect(page.root.querySelector(".panel-heading .status-badge")?.textContent).toBe("Syncing");
    window.dispatchEvent(new Event(syncStartedEvent));
    finished({ sent: 3 });
    await page.until(() => expect(page.notice()).toBe("Sent 3 messages"));
    expect(page.button("Sync now").disabled).toBe(false);
    expect(page.root.querySelector(".panel-heading .status-badge")?.textContent).toBe("Ready");
  });

  it("waits while the app runs a pass of its own", async () => {
    await openSync([]);
    window.dispatchEvent(new Event(syncStartedEvent));
    await page.until(() => expect(page.button("Sync now").disabled).toBe(true));
    finished({});
    await page.until(() => expect(page.notice()).toBe("Nothing to sync"));
    expect(page.button("Sync now").disabled).toBe(false);
    expect(native.commands()).not.toContain("start_sync");
  });

  it.each([
    [{ sent: 1 }, [], "Sent 1 message", "polite", "success"],
    [{ uploaded: 2 }, [], "Uploaded 2 documents", "polite", "success"],
    [
      { failed: 2, firstFailure: "535 Authentication failed" },
      [
        { kind: "mail_send", state: "failed", failure: "settings", detail: "535 Authentication failed" },
        { kind: "mail_send", state: "failed", failure: "settings", detail: "535 Authentication failed" },
      ],
      "2 messages could not be sent: 535 Authentication failed",
      "assertive",
      "error",
    ],
    [{ retrying: 1 }, [{ kind: "mail_send", state: "retrying" }], "1 message will be tried again later", "polite", "warning"],
    [{ unconfirmed: 1 }, [], "1 message may have been sent; check it in Sync", "polite", "warning"],
  ])("tells the end of a pass that did %j, in its tone", async (detail, jobs, text, politeness, tone) => {
    await openSync([]);
    jobs.forEach((change, i) => window.dispatchEvent(new CustomEvent(syncJobEvent, { detail: native.record({ ...job(`p${i}`, `Job ${i}`, "queued"), ...change }) })));
    finished(detail);
    await page.until(() => expect(page.notice()).toBe(text));
    expect(liveness()).toBe(politeness);
    expect(page.tone()).toBe(tone);
  });

  it.each([
    ["Open Settings", { failed: 1 }, { kind: "file_upload", state: "failed", failure: "settings", detail: "The storage refused the user name or password" }, "Settings"],
    ["Retry now", { retrying: 1 }, { kind: "file_upload", state: "retrying", detail: "Could not reach the storage" }, null],
  ])("offers %s on the notice of a pass that needs it", async (label, detail, record, view) => {
    await openSync([]);
    window.dispatchEvent(new CustomEvent(syncJobEvent, { detail: native.record({ ...job("p", "Upload Plan.odt", "queued"), ...record }) }));
    finished(detail);
    await page.until(() => expect(page.button(label)).toBeTruthy());
    const before = native.calls.length;
    page.button(label).click();
    if (view) await page.until(() => expect(page.heading()).toBe(view));
    else await page.until(() => expect(native.commands().slice(before)).toEqual(["start_sync"]));
  });


  it("says why a pass could not start, and can be pressed again", async () => {
    await openSync([]);
    native.failures.set("start_sync", "No mail server is set up");
    page.button("Sync now").click();
    await page.until(() => expect(page.notice()).toBe("Could not start syncing: No mail server is set up"));
    expect(page.button("Sync now").disabled).toBe(false);
  });

  it("tells a pass's end on any view", async () => {
    await startSignedIn(native, page);
    await page.open("Files");
    finished({ sent: 2 });
    await page.until(() => expect(page.notice()).toBe("Sent 2 messages"));
  });
});

describe("the Workspace view's Queued sync", () => {
  const queuedSync = () =>
    [...page.root.querySelectorAll(".metric-card")].find((card) => card.querySelector("span")?.textContent === "Queued sync")
      ?.querySelector("strong")?.textContent;

  it("counts only the jobs not yet done, and follows them as they are delivered", async () => {
    native.jobs = [
      job("1", "Send A", "queued"),
      job("2", "Send B", "sent"),
      job("3", "Upload C.odt", "uploaded"),
      job("4", "Send D", "failed"),
      job("5", "Send E", "unconfirmed"),
      job("6", "Send F", "retrying"),
    ];
    await startSignedIn(native, page);
    expect(queuedSync()).toBe("4");
    native.jobs = native.jobs.map((j) => (j.id === "1" ? { ...j, state: "sent" } : j));
    window.dispatchEvent(new Event(workspaceChangedEvent));
    await page.until(() => expect(queuedSync()).toBe("3"));
  });
});

describe("job records", () => {
  it("show when each job last changed, when a waiting one is tried next, and the library's words behind Details", async () => {
    native.records.set("1", { failure_text: "RCPT failed: 550 No such user" });
    native.records.set("2", { next_attempt_at: Math.floor(Date.now() / 1000) + 3600 });
    await openSync([job("1", "Send Plan", "failed"), job("2", "Send Later", "retrying")]);
    await page.until(() => expect(row("Send Later").querySelector(".sync-next")?.textContent).toMatch(/^Next try at \d\d:\d\d/));
    expect(row("Send Plan").querySelector(".sync-cause")?.textContent).toBe("DetailsRCPT failed: 550 No such user");
    expect(row("Send Later").querySelector(".sync-cause")).toBeNull();
    for (const title of ["Send Plan", "Send Later"]) {
      expect(row(title).querySelector("time")?.getAttribute("datetime")).toBe(new Date(native.clock * 1000).toISOString());
    }
  });

  it("follow a job a pass changed, as the desktop tells it", async () => {
    await openSync([job("1", "Send Plan", "retrying")]);
    await page.until(() => expect(row("Send Plan").querySelector("time")).not.toBeNull());
    const record = { ...native.record(job("1", "Send Plan", "retrying")), next_attempt_at: native.clock + 7200, failure_text: "Connection refused" };
    window.dispatchEvent(new CustomEvent(syncJobEvent, { detail: record }));
    await page.until(() => expect(row("Send Plan").querySelector(".sync-cause")?.textContent).toBe("DetailsConnection refused"));
    // A record that is none changes nothing.
    window.dispatchEvent(new CustomEvent(syncJobEvent, { detail: { id: "1", state: 5 } }));
    expect(row("Send Plan").querySelector(".sync-cause")?.textContent).toBe("DetailsConnection refused");
  });

  it("take a failed job out of the queue with Remove", async () => {
    await openSync([job("1", "Send Plan", "failed"), job("2", "Send Other", "queued")]);
    labelled("Remove Send Plan")!.click();
    await page.until(() => expect(page.notice()).toBe("Send Plan removed from the queue"));
    expect(native.calls.find((call) => call.command === "remove_sync_job")?.args).toEqual({ id: "1" });
    expect(rows().map((r) => r.querySelector("strong")?.textContent)).toEqual(["Send Other"]);
  });

  it("show an upload that went up as a conflict copy as a warning that names both files", async () => {
    const detail = "Uploaded as \u201cPlan (conflict from host 2024-01-03 2041).odt\u201d: your storage had another version of Plan.odt.";
    native.records.set("1", { kind: "file_upload", result: "conflict_copy", document: "Plan.odt", conflict_copy: "Plan (conflict from host 2024-01-03 2041).odt" });
    await openSync([job("1", "Upload Plan.odt", "uploaded", detail), job("2", "Upload Notes.odt", "uploaded")]);
    await page.until(() => expect(row("Upload Plan.odt").classList).toContain("is-conflict"));
    expect(row("Upload Plan.odt").querySelector(".sync-state")?.textContent).toBe("Conflict copy");
    expect(row("Upload Plan.odt").querySelector("small")?.textContent).toBe(detail);
    expect(row("Upload Plan.odt").querySelector("svg")?.getAttribute("class")).toContain("lucide-triangle-alert");
    expect(row("Upload Notes.odt").classList).toContain("is-done");
  });

  it("try a job waiting to retry now with Retry now, its row showing its new state", async () => {
    native.records.set("1", { next_attempt_at: native.clock + 3600 });
    await openSync([job("1", "Send Later", "retrying")]);
    labelled("Retry Send Later now")!.click();
    await page.until(() => expect(page.notice()).toBe("Send Later queued again"));
    expect(native.calls.find((call) => call.command === "retry_sync_job")?.args).toEqual({ id: "1" });
    await page.until(() => expect(row("Send Later").querySelector(".sync-state")?.textContent).toBe("Queued"));
  });
});
