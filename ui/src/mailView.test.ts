// The Mail view's Drafts and Outbox, driven as a user does: the list with its Find field, Save
// draft, Edit and Discard, and a message being sent that offers neither.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, FakePortal, mailMessage, storedSession } from "./testing/fakes";
import { Page } from "./testing/page";
import { syncFinishedEvent, syncJobEvent, syncStartedEvent } from "./signals";

let native: FakeNative;
let page: Page;

beforeEach(() => {
  vi.spyOn(navigator, "onLine", "get").mockImplementation(() => false);
  native = new FakeNative();
  native.install();
  new FakePortal().install();
  native.session = structuredClone(storedSession);
  const element = document.createElement("div");
  document.body.append(element);
  page = new Page(element);
});

afterEach(() => {
  page.unmount();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function startInMail() {
  page.mount();
  await page.until(() => expect(page.notice()).toBe("Local workspace ready"));
  await page.open("Mail");
}

const rows = () =>
  [...page.root.querySelectorAll(".message-row")].map((row) => [
    row.querySelector("strong")?.textContent,
    row.querySelector(".message-state")?.textContent,
  ]);
const form = () => ({ to: page.control("To").value, subject: page.control("Subject").value, body: page.control("Message").value });

/** Puts a message in the Outbox with a job in `state`. */
function queued(subject: string, state: string) {
  const message = mailMessage(subject, { mailbox: "Outbox" });
  native.messages.push(message);
  native.jobs.push({ id: `job-${subject}`, title: `Send ${subject}`, detail: "", state });
  native.jobOf.set(message.path, `job-${subject}`);
  return message;
}

describe("the Mail view's Drafts and Outbox", () => {
  it("lists drafts, then queued messages with their state, and finds them ignoring case and accents", async () => {
    native.messages.push(mailMessage("Résumé for Zoë"), mailMessage("Lunch plans"));
    queued("Quarterly figures", "failed");
    await startInMail();
    await page.until(() =>
      expect(rows()).toEqual([
        ["Résumé for Zoë", "Draft"],
        ["Lunch plans", "Draft"],
        ["Quarterly figures", "Failed"],
      ]),
    );
    expect(page.findField().getAttribute("placeholder")).toBe("Find in Mail");
    page.find("RESUME zoe");
    await page.until(() => expect(rows()).toEqual([["Résumé for Zoë", "Draft"]]));
    page.find("lunch figures");
    await page.until(() => expect(page.root.querySelector(".empty-state")?.textContent).toBe("No matches for \u201clunch figures\u201d"));
  });

  it("says when there is nothing in Drafts or the Outbox", async () => {
    await startInMail();
    await page.until(() => expect(page.root.querySelector(".empty-state")?.textContent).toBe("No drafts or queued messages."));
  });

  it("saves the form as a draft, edits it from the list, and starts a new message", async () => {
    await startInMail();
    await page.type("To", "ana@example.org");
    await page.type("Subject", "Plan");
    await page.type("Message", "First line");
    page.button("Save draft").click();
    await page.until(() => expect(page.notice()).toBe("Draft saved"));
    const saves = native.calls.filter((call) => call.command === "save_draft");
    expect(saves.map((call) => call.args)).toEqual([{ path: "", to: "ana@example.org", subject: "Plan", body: "First line" }]);
    await page.until(() => expect(rows()).toEqual([["Plan", "Draft"]]));

    page.button("New message").click();
    await page.until(() => expect(form()).toEqual({ to: "", subject: "", body: "" }));
    expect(() => page.button("New message")).toThrow();
    page.buttonNamed("Edit Plan").click();
    await page.until(() => expect(form()).toEqual({ to: "ana@example.org", subject: "Plan", body: "First line" }));

    // Saved again: the same draft.
    await page.type("Message", "First line, revised");
    page.button("Save draft").click();
    await page.until(() => expect(native.calls.filter((call) => call.command === "save_draft")).toHaveLength(2));
    expect(native.calls.filter((call) => call.command === "save_draft")[1].args.path).toBe(native.messages[0].path);
    expect(native.messages).toHaveLength(1);
  });

  it("keeps Edit and Discard of a message being sent, disabled, saying why; pressed, they do nothing", async () => {
    queued("Quarterly figures", "sending");
    await startInMail();
    await page.until(() => expect(rows()).toEqual([["Quarterly figures", "Sending"]]));
    const before = form();
    for (const name of ["Edit Quarterly figures", "Discard Quarterly figures"]) {
      const button = page.buttonNamed(name);
      expect(button.disabled).toBe(true);
      expect(button.title).toBe("Being sent now");
      button.click();
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(native.calls.map((call) => call.command)).not.toContain("unqueue_message");
    expect(native.calls.map((call) => call.command)).not.toContain("discard_mail_message");
    expect(form()).toEqual(before);
  });

  it("discards a queued message to the Trash with an Undo that puts it back", async () => {
    queued("Quarterly figures", "queued");
    await startInMail();
    await page.until(() => expect(rows()).toEqual([["Quarterly figures", "Queued"]]));
    page.buttonNamed("Discard Quarterly figures").click();
    await page.until(() => expect(page.notice()).toBe("Quarterly figures moved to the Trash"));
    await page.until(() => expect(rows()).toEqual([]));
    page.button("Undo").click();
    await page.until(() => expect(page.notice()).toBe("Quarterly figures is back"));
    await page.until(() => expect(rows()).toEqual([["Quarterly figures", "Queued"]]));
  });

  it("waits with Edit and Discard of a queued message while a pass runs, and follows the job the pass tells of", async () => {
    const message = queued("Quarterly figures", "queued");
    await startInMail();
    await page.until(() => expect(rows()).toEqual([["Quarterly figures", "Queued"]]));
    window.dispatchEvent(new Event(syncStartedEvent));
    await page.until(() => expect(page.buttonNamed("Edit Quarterly figures").disabled).toBe(true));
    expect(page.buttonNamed("Discard Quarterly figures").title).toBe("A delivery pass is running; try again when it ends");
    const record = native.record({ ...native.jobs[0], state: "sent" });
    window.dispatchEvent(new CustomEvent(syncJobEvent, { detail: { ...record, message: message.path.slice(message.path.lastIndexOf("/") + 1) } }));
    await page.until(() => expect(rows()).toEqual([["Quarterly figures", "Sent"]]));
    expect(page.root.querySelector(".message-row button")).toBeNull();
  });

  it("lists the message again once the pass ends, its buttons back", async () => {
    queued("Quarterly figures", "queued");
    await startInMail();
    window.dispatchEvent(new Event(syncStartedEvent));
    await page.until(() => expect(page.buttonNamed("Edit Quarterly figures").disabled).toBe(true));
    const listed = native.commands().filter((command) => command === "list_mail_messages").length;
    window.dispatchEvent(new CustomEvent(syncFinishedEvent, { detail: {} }));
    await page.until(() => expect(page.buttonNamed("Edit Quarterly figures").disabled).toBe(false));
    expect(native.commands().filter((command) => command === "list_mail_messages").length).toBe(listed + 1);
  });
});

describe("the compose form once a message is queued", () => {
  it("is emptied, the message kept in Drafts while its Undo shows, and Undo brings it back into the form", async () => {
    await startInMail();
    await page.type("To", "ana@example.org");
    await page.type("Subject", "Lunch");
    await page.type("Message", "At noon?");
    page.submit("Queue message");
    await page.until(() => expect(page.toast()).toBe("The message goes to the outbox when this closes"));
    expect(form()).toEqual({ to: "", subject: "", body: "" });
    await page.until(() => expect(rows()).toEqual([["Lunch", "Draft"]]));
    page.button("Undo").click();
    await page.until(() => expect(form()).toEqual({ to: "ana@example.org", subject: "Lunch", body: "At noon?" }));
    expect(page.notice()).toBe("Not queued: the message is back in the form, and in Drafts");
    expect(page.root.querySelector(".compose-form")?.closest(".panel")?.querySelector(".status-badge")?.textContent).toBe("Editing a draft");
    expect(native.commands()).not.toContain("queue_draft");
  });
});
