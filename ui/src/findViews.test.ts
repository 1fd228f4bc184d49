// The Find fields of Files, Office, Sync and Mail, driven as a user does.
import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { findDocuments } from "./find";
import { type FakeNative, localDocument } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, startIn as startApp, tearDownPage } from "./testing/setup";
import type { LocalDocument, SyncJob } from "./types";
import { DocumentList } from "./views/common";

let native: FakeNative;
let page: Page;

const documentNamed = (name: string, i = 0): LocalDocument =>
  localDocument(name, { size_bytes: 1000 + i, modified_at: 1_700_000_000 + i });

beforeEach(() => {
  ({ native, page } = setUpPage({ online: () => false, signedIn: true }));
});

afterEach(() => tearDownPage(page));

const startIn = (view: string) => startApp(page, view);

const documentNames = () => [...page.root.querySelectorAll(".document-row strong")].map((e) => e.textContent);
const jobTitles = () => [...page.root.querySelectorAll(".sync-row strong")].map((e) => e.textContent);
const emptyState = () => page.root.querySelector(".empty-state")?.textContent;

describe("the Find field", () => {
  for (const view of ["Files", "Office"]) {
    it(`narrows the ${view} view's documents by every word, ignoring case and accents, in their order`, async () => {
      native.documents = ["Quarterly Plan.ods", "Café menu.odt", "Résumé 2025.odt", "plan B.odp"].map(documentNamed);
      await startIn(view);
      const field = page.findField();
      expect(field.type).toBe("search");
      expect(field.getAttribute("placeholder")).toBe(`Find in ${view}`);
      expect(field.closest("label")).toBeNull(); // named by aria-label alone: "Find"
      expect(documentNames()).toHaveLength(4);

      page.find("PLAN");
      await page.until(() => expect(documentNames()).toEqual(["Quarterly Plan.ods", "plan B.odp"]));
      page.find("resume");
      await page.until(() => expect(documentNames()).toEqual(["Résumé 2025.odt"]));
      page.find("odt  É");
      await page.until(() => expect(documentNames()).toEqual(["Café menu.odt", "Résumé 2025.odt"]));
      page.find("plan café");
      await page.until(() => expect(emptyState()).toBe("No matches for \u201cplan café\u201d"));
      expect(documentNames()).toEqual([]);
    });
  }

  it("is emptied by Escape, which leaves the focus in it", async () => {
    native.documents = ["Plan.odt", "Notes.odt"].map(documentNamed);
    await startIn("Files");
    const field = page.findField();
    field.focus();
    page.find("notes");
    await page.until(() => expect(documentNames()).toEqual(["Notes.odt"]));
    const escape = page.press("Escape");
    expect(escape.defaultPrevented).toBe(true);
    await page.until(() => expect(documentNames()).toEqual(["Plan.odt", "Notes.odt"]));
    expect(field.value).toBe("");
    expect(document.activeElement).toBe(page.findField());
  });

  it("keeps each view's text while other views are shown", async () => {
    native.documents = ["Plan.odt", "Notes.odt"].map(documentNamed);
    native.jobs = [{ id: "j1", title: "Upload Plan.odt", detail: "Queued", state: "queued" }];
    await startIn("Files");
    page.find("notes");
    await page.until(() => expect(documentNames()).toEqual(["Notes.odt"]));
    await page.open("Office");
    expect(page.findField().value).toBe("");
    expect(documentNames()).toEqual(["Plan.odt", "Notes.odt"]);
    page.find("plan");
    await page.until(() => expect(documentNames()).toEqual(["Plan.odt"]));
    await page.open("Sync");
    expect(page.findField().getAttribute("placeholder")).toBe("Find in Sync");
    expect(page.findField().value).toBe("");
    await page.open("Workspace");
    expect(page.root.querySelector('input[aria-label="Find"]')).toBeNull();

    await page.open("Files");
    expect(page.findField().value).toBe("notes");
    expect(documentNames()).toEqual(["Notes.odt"]);
    await page.open("Office");
    expect(page.findField().value).toBe("plan");
    expect(documentNames()).toEqual(["Plan.odt"]);
  });

  it("keeps the list narrowed through a fresh snapshot", async () => {
    native.documents = ["Plan.odt", "Notes.odt"].map(documentNamed);
    await startIn("Files");
    page.find("plan");
    await page.until(() => expect(documentNames()).toEqual(["Plan.odt"]));
    native.documents.unshift(documentNamed("Plan v2.odt"));
    page.refreshButton().click();
    await page.until(() => expect(documentNames()).toEqual(["Plan v2.odt", "Plan.odt"]));
  });

  it("says there are no documents yet when there are none, whatever is typed", async () => {
    await startIn("Files");
    page.find("plan");
    await page.until(() => expect(page.findField().value).toBe("plan"));
    expect(emptyState()).toBe("No local documents yet.");
  });

  it("narrows the Sync view's jobs by title and detail", async () => {
    const job = (id: string, title: string, detail: string, state = "queued"): SyncJob => ({ id, title, detail, state });
    native.jobs = [
      job("1", "Send Minutes", "To zoë@example.org"),
      job("2", "Upload Plan.odt", "550 No such user", "failed"),
      job("3", "Send Lunch", "To jose@example.org"),
    ];
    await startIn("Sync");
    page.find("ZOE");
    await page.until(() => expect(jobTitles()).toEqual(["Send Minutes"]));
    page.find("send example");
    await page.until(() => expect(jobTitles()).toEqual(["Send Minutes", "Send Lunch"]));
    page.find("such user");
    await page.until(() => expect(jobTitles()).toEqual(["Upload Plan.odt"]));
    // The job's buttons stay with it.
    expect(page.buttonNamed("Retry Upload Plan.odt")).toBeTruthy();
    page.find("nothing like it");
    await page.until(() => expect(page.root.querySelector(".sync-list .empty-state")?.textContent).toBe("No matches for \u201cnothing like it\u201d"));
  });
});

describe("finding in a long list", () => {
  it("narrows 10,000 rows per key press without folding them again (measured, not held to a time)", () => {
    const root = document.createElement("div");
    document.body.append(root);
    const documents = Array.from({ length: 10_000 }, (_, i) =>
      documentNamed(`${i % 3 === 0 ? "Résumé" : i % 3 === 1 ? "Plan" : "Notes"} ${i}.odt`, i),
    );
    const typed = ["r", "re", "res", "resu", "resum", "resume", "resume 9", "resume 99", "resume 999"];
    const timings: number[] = [];
    const drawn: number[] = [];
    render(h(DocumentList, { documents, findText: "" }), root);
    for (const text of typed) {
      const start = performance.now();
      render(h(DocumentList, { documents, findText: text }), root);
      timings.push(performance.now() - start);
      drawn.push(root.querySelectorAll(".document-row").length);
    }
    const fresh = [...documents];
    const foldStart = performance.now();
    findDocuments(fresh, "r");
    const folding = performance.now() - foldStart;
    const filterOnly: number[] = [];
    for (const text of typed) {
      const start = performance.now();
      findDocuments(fresh, text);
      filterOnly.push(performance.now() - start);
    }
    console.info(
      `Find over 10,000 rows in happy-dom, per key press: filter and redraw ${timings.map((t) => t.toFixed(1)).join(", ")} ms; ` +
        `filter alone ${filterOnly.map((t) => t.toFixed(2)).join(", ")} ms, after folding the rows once per snapshot in ${folding.toFixed(1)} ms`,
    );
    expect(findDocuments(documents, "resume 999").map((d) => d.name)).toEqual([
      "Résumé 999.odt",
      "Résumé 3999.odt",
      "Résumé 6999.odt",
      "Résumé 9990.odt",
      "Résumé 9993.odt",
      "Résumé 9996.odt",
      "Résumé 9999.odt",
    ]);
    expect(drawn.at(-1)).toBe(7);
    expect(drawn[0]).toBe(60); // long results are drawn on demand, the first screenful at once
    render(null, root);
    root.remove();
  });
});
