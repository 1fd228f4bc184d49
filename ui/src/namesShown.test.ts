// Names from disk and from the portal wherever the interface shows them: the document and
// folder rows, the notices, the account pill, the Identity card, the Settings values, the Sync
// rows, the Mail view; each by the one rule (marked characters as marks, the name isolated) and
// each wrapping inside its box.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FakeNative, FakePortal } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, startSignedIn as startApp, tearDownPage } from "./testing/setup";
import type { LocalDocument, WorkspaceSnapshot } from "./types";

let native: FakeNative;
let portal: FakePortal;
let page: Page;

const root = "/home/test/Documents/Mirovane Offline Workspace";
const anyMarked = /[\u0000-\u001F\u007F-\u009F\u061C\u200B-\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF]/;

beforeEach(() => {
  ({ native, portal, page } = setUpPage());
});

afterEach(() => tearDownPage(page));

function documentNamed(name: string): LocalDocument {
  return { name, kind: "document", path: `${root}/Documents/${name}`, size_bytes: 10, modified_at: 0, sync_state: "local_pending" };
}

/** The snapshots the stand-in bridge gives, changed by `change`. */
function snapshotsWith(change: (snapshot: WorkspaceSnapshot) => WorkspaceSnapshot) {
  const original = native.snapshot.bind(native);
  native.snapshot = () => change(original());
}

/** Signed in; the start-up status answer gives `account` (the demo account's when not given). */
async function startSignedIn(account?: Record<string, unknown>) {
  if (account) portal.replies.set("/offline/status", { status: 200, body: { account } });
  await startApp(native, page);
}

const labelled = (label: string) => page.root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const pill = () => page.root.querySelector(".account-pill span")!;
const identityLine = () =>
  [...page.root.querySelectorAll(".adapter-card")].find((card) => card.querySelector("h3")?.textContent === "Identity")!
    .querySelector("p")!;

/** The element's shown text, which is `text` with no marked character left raw, inside an isolate. */
function expectName(element: Element | null, text: string) {
  expect(element?.textContent).toBe(text);
  expect(element?.textContent).not.toMatch(anyMarked);
  expect(element?.querySelector("bdi")).not.toBeNull();
}

describe("the notices that name files", () => {
  it("name a file with a right-to-left override by its marks, after opening it and after failing to", async () => {
    native.documents = [documentNamed("Salary review\u202Etdo.pdf")];
    await startSignedIn();
    await page.open("Files");
    const open = labelled("Open Salary review[U+202E]tdo.pdf")!;
    expect(open).not.toBeNull();
    open.click();
    await page.until(() => expect(page.notice()).toBe("Opened Salary review[U+202E]tdo.pdf"));
    native.failures.set("open_workspace_file", "Salary review\u202Etdo.pdf does not exist");
    open.click();
    await page.until(() =>
      expect(page.notice()).toBe("Could not open Salary review[U+202E]tdo.pdf: Salary review[U+202E]tdo.pdf does not exist"),
    );
  });

  it("tell a name with a zero-width space from the name without it", async () => {
    native.documents = [documentNamed("Welcome\u200B.odt"), documentNamed("Welcome.odt")];
    await startSignedIn();
    await page.open("Office");
    labelled("Open Welcome[U+200B].odt")!.click();
    await page.until(() => expect(page.notice()).toBe("Opened Welcome[U+200B].odt"));
    labelled("Open Welcome.odt")!.click();
    await page.until(() => expect(page.notice()).toBe("Opened Welcome.odt"));
  });

  it("isolate a right-to-left name from the text around it", async () => {
    native.documents = [documentNamed("\u05d3\u05d5\u05d7 2025.odt")];
    await startSignedIn();
    await page.open("Files");
    labelled("Open \u2068\u05d3\u05d5\u05d7 2025.odt\u2069")!.click();
    await page.until(() => expect(page.notice()).toBe("Opened \u2068\u05d3\u05d5\u05d7 2025.odt\u2069"));
  });

  it("name a folder by its marks on its button and in the notice", async () => {
    snapshotsWith((snapshot) => ({
      ...snapshot,
      folders: [{ name: "Shared\u200D\u2067", path: `${root}/Shared\u200D\u2067`, item_count: 0 }],
    }));
    await startSignedIn();
    await page.open("Files");
    labelled("Show Shared[U+200D][U+2067]")!.click();
    await page.until(() => expect(page.notice()).toBe("Showing Shared[U+200D][U+2067] in the file manager"));
    expectName(page.root.querySelector(".folder-row strong"), "Shared[U+200D][U+2067]");
  });

  it("name a new document by its marks, and its upload job in the Sync view too", async () => {
    await startSignedIn();
    await page.open("Office");
    await page.type("File name", "Plan\u200B\u202E");
    page.submit("Create file");
    await page.until(() => expect(page.notice()).toBe("Plan[U+200B][U+202E] created locally"));
    expectName(page.root.querySelector(".document-row strong"), "Plan[U+200B][U+202E].odt");
    await page.open("Sync");
    expectName(page.root.querySelector(".sync-row strong"), "Upload Plan[U+200B][U+202E].odt");
    expectName(page.root.querySelector(".sync-row small"), `${root}/Documents/Plan[U+200B][U+202E].odt`);
  });
});

describe("texts from the portal", () => {
  it("show a failure's text by the same rule", async () => {
    portal.replies.set("/offline/auth/login", { status: 401, body: { error: "Wrong\u200B password\u202E" } });
    page.mount();
    await page.until(() => expect(page.root.querySelector(".login-screen")).not.toBeNull());
    await page.until(() => expect(page.button("Connect this device").disabled).toBe(false));
    page.submit("Connect this device");
    await page.until(() => expect(page.notice()).toBe("Could not sign in: Error: Wrong[U+200B] password[U+202E]"));
  });

  it("show a ticket key by the same rule", async () => {
    portal.replies.set("/offline/support/tickets", { status: 201, body: { ticket: { ticketKey: "MOW-\u202E1001" } } });
    await startSignedIn();
    await page.open("Support");
    await page.type("Summary", "Export to PDF");
    await page.type("Details", "Please add PDF export.");
    page.submit("Submit to Mirovane support");
    await page.until(() => expect(page.notice()).toBe("MOW-[U+202E]1001 submitted to Mirovane support"));
  });

  const spoofed = "ceo@mirovane.example\u202Egpj.exe\u200B";
  const shown = "ceo@mirovane.example[U+202E]gpj.exe[U+200B]";

  it("show the account in the pill and on the Identity card by its marks, isolated", async () => {
    await startSignedIn({ mirovaneEmail: spoofed });
    await page.until(() => expect(pill().textContent).toBe(shown));
    expectName(pill(), shown);
    await page.until(() => expect(identityLine().textContent).toBe(`signed in as ${shown}`));
    expectName(identityLine(), `signed in as ${shown}`);
  });

  it("show the Settings values by their marks, isolated", async () => {
    portal.replies.set("/offline/status", {
      status: 200,
      body: { account: { mirovaneEmail: spoofed }, mailAccounts: [{ address: "mail\u2060@mirovane.example", provider: "Mirovane\u200F Mail" }] },
    });
    snapshotsWith((snapshot) => ({ ...snapshot, root_dir: `/home/test/\u202Ekrow` }));
    await startSignedIn();
    await page.open("Settings");
    const values = [...page.root.querySelectorAll(".settings-list dd")];
    expectName(values[0], shown);
    expectName(values[1].querySelector("span"), "/home/test/[U+202E]krow");
    expectName(values[2], "mail[U+2060]@mirovane.example");
  });

  it("show the mail account and the Workspace view's details by their marks, isolated", async () => {
    portal.replies.set("/offline/status", {
      status: 200,
      body: { mailAccounts: [{ address: "mail\u2060@mirovane.example", provider: "Mirovane\u200F Mail" }] },
    });
    snapshotsWith((snapshot) => ({ ...snapshot, root_dir: `/home/test/\u202Ekrow` }));
    await startSignedIn();
    const details = () => [...page.root.querySelectorAll(".metric-card small")];
    await page.until(() => expect(details()[2].textContent).toBe("mail[U+2060]@mirovane.example"));
    expectName(details()[0], "/home/test/[U+202E]krow");
    expectName(details()[2], "mail[U+2060]@mirovane.example");
    await page.open("Mail");
    expectName(page.root.querySelector(".account-strip strong"), "mail[U+2060]@mirovane.example");
    expect(page.root.querySelector(".account-strip small")?.textContent).toBe(
      "Mirovane[U+200F] Mail cannot be removed from this workspace.",
    );
  });

  it("keeps a plain account as it is", async () => {
    await startSignedIn();
    await page.until(() => expect(pill().textContent).toBe("demo@mirovane.example"));
    expect(pill().querySelectorAll(".control-mark")).toHaveLength(0);
    expect(identityLine().textContent).toBe("signed in as demo@mirovane.example");
  });
});

describe("long names", () => {
  const styles = document.createElement("style");
  beforeEach(() => {
    styles.textContent = readFileSync(join(import.meta.dirname, "styles.css"), "utf8");
    document.head.append(styles);
  });
  afterEach(() => styles.remove());

  /**
   * The element wraps a long unbroken string inside its box, showing all of it, and breaks a
   * word only when that word alone is wider than its box ("break-word", not "anywhere", which
   * would break words that fit).
   */
  function expectWraps(element: Element | null) {
    expect(element).not.toBeNull();
    const style = getComputedStyle(element!);
    expect(style.overflowWrap).toBe("break-word");
    expect(style.whiteSpace).not.toBe("nowrap");
    expect(style.textOverflow).not.toBe("ellipsis");
  }

  const long = `${"x".repeat(300)}@mirovane.example`;

  it("wrap in the account pill, on the Identity card and in the Workspace view's details", async () => {
    portal.replies.set("/offline/status", {
      status: 200,
      body: { account: { mirovaneEmail: long }, mailAccounts: [{ address: long }] },
    });
    await startSignedIn();
    await page.until(() => expect(pill().textContent).toBe(long));
    expectWraps(pill());
    // The address may also wrap after its "@" and its dot.
    expect(pill().querySelectorAll("wbr")).toHaveLength(2);
    expectWraps(identityLine());
    for (const detail of page.root.querySelectorAll(".metric-card small")) expectWraps(detail);
  });

  it("wrap in the Settings values, the Mail view, the rows, the Sync rows and the notice", async () => {
    const name = `${"y".repeat(300)}.odt`;
    native.documents = [documentNamed(name)];
    native.jobs = [{ id: "j1", title: `Upload ${name}`, detail: `${root}/Documents/${name}`, state: "queued" }];
    await startSignedIn();
    await page.open("Settings");
    for (const value of page.root.querySelectorAll(".settings-list dd")) expectWraps(value);
    await page.open("Mail");
    expectWraps(page.root.querySelector(".account-strip strong"));
    expectWraps(page.root.querySelector(".account-strip small"));
    expectWraps(page.root.querySelector(".mailbox-item strong"));
    await page.open("Files");
    expectWraps(page.root.querySelector(".document-row strong"));
    expectWraps(page.root.querySelector(".folder-row strong"));
    expectWraps(page.root.querySelector(".folder-row small"));
    labelled(`Open ${name}`)!.click();
    await page.until(() => expect(page.notice()).toBe(`Opened ${name}`));
    expectWraps(page.root.querySelector(".notice > span"));
    await page.open("Sync");
    expectWraps(page.root.querySelector(".sync-row strong"));
    expectWraps(page.root.querySelector(".sync-row small"));
  });
});
