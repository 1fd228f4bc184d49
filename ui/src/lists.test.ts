import { h, render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { firstRows } from "./lists";
import type { LocalDocument, SyncJob, WorkspaceSnapshot } from "./types";
import { DocumentList } from "./views/common";
import { SyncView } from "./views/SyncView";
import { emptySnapshot } from "./workspace";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

const documents = (n: number, state = "local_pending"): LocalDocument[] =>
  Array.from({ length: n }, (_, i) => ({
    name: `Document ${i}.odt`,
    kind: "document",
    path: `/w/Documents/Document ${i}.odt`,
    size_bytes: 1000 + i,
    modified_at: 1_700_000_000 + i,
    sync_state: state,
  }));
const jobs = (n: number): SyncJob[] =>
  Array.from({ length: n }, (_, i) => ({ id: `job-${i}`, title: `Upload Document ${i}.odt`, detail: "d", state: "queued" }));

const names = (selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

// The test page's DOM is slow: a chunk of rows takes it about as long as the whole list takes
// the web view, so the lists here are short of the 10,000 that the end-to-end test draws.
const growth = { timeout: 60_000, interval: 20 };

describe("long lists", () => {
  it("draw the first screenful at once and the rest over the next frames, in order", async () => {
    const list = documents(10_000);
    render(h(DocumentList, { documents: list }), root);
    expect(root.querySelectorAll(".document-row")).toHaveLength(firstRows);
    await vi.waitFor(() => expect(root.querySelectorAll(".document-row").length).toBeGreaterThan(firstRows), growth);
    expect(names(".document-row strong")).toEqual(list.slice(0, root.querySelectorAll(".document-row").length).map((d) => d.name));

    const shorter = documents(1_500);
    render(null, root);
    render(h(DocumentList, { documents: shorter }), root);
    await vi.waitFor(() => expect(root.querySelectorAll(".document-row")).toHaveLength(1_500), growth);
    expect(names(".document-row strong")).toEqual(shorter.map((d) => d.name));
  }, 120_000);

  it("draw a short list whole in the first frame", () => {
    render(h(DocumentList, { documents: documents(firstRows) }), root);
    expect(root.querySelectorAll(".document-row")).toHaveLength(firstRows);
  });

  it("keep unchanged rows on a new snapshot and redraw the changed ones", async () => {
    const list = documents(500);
    render(h(DocumentList, { documents: list }), root);
    await vi.waitFor(() => expect(root.querySelectorAll(".document-row")).toHaveLength(500), growth);
    const rows = [...root.querySelectorAll(".document-row")];
    // A fresh snapshot: new objects, one new document first, one changed state.
    const fresh = [
      { ...documents(1)[0], name: "New.odt", path: "/w/Documents/New.odt" },
      ...structuredClone(list),
    ];
    fresh[3].sync_state = "synced";
    render(h(DocumentList, { documents: fresh }), root);
    // As many rows as before at once, the one more on the next frame.
    expect(root.querySelectorAll(".document-row")).toHaveLength(500);
    await vi.waitFor(() => expect(root.querySelectorAll(".document-row")).toHaveLength(501), growth);
    const after = [...root.querySelectorAll(".document-row")];
    expect(after[0].querySelector("strong")?.textContent).toBe("New.odt");
    // Every row that stayed drawn is the same element as before.
    expect(after.slice(1, 500).every((row, i) => row === rows[i])).toBe(true);
    expect(after[3].lastElementChild?.textContent).toBe("synced");
    expect(after[4].lastElementChild?.textContent).toBe("local pending");
  }, 120_000);

  it("grow the sync queue the same way, and show the empty state", async () => {
    const snapshot: WorkspaceSnapshot = { ...emptySnapshot, sync_queue: jobs(1_000) };
    render(h(SyncView, { snapshot }), root);
    expect(root.querySelectorAll(".sync-row")).toHaveLength(firstRows);
    await vi.waitFor(() => expect(root.querySelectorAll(".sync-row")).toHaveLength(1_000), growth);
    expect(names(".sync-row strong").at(-1)).toBe("Upload Document 999.odt");
    render(h(SyncView, { snapshot: emptySnapshot }), root);
    expect(root.querySelector(".empty-state")?.textContent).toBe("No queued sync work.");
  }, 120_000);
});
