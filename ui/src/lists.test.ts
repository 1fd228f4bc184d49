import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { firstRows, rowsPerChunk } from "./lists";
import type { LocalDocument, SyncJob, WorkspaceSnapshot } from "./types";
import { DocumentList } from "./views/common";
import { noSync } from "./testing/views";
import { SyncView } from "./views/SyncView";
import { emptySnapshot } from "./workspace";

const root = document.createElement("div");
document.body.append(root);

// The test page lays nothing out, so the viewport is played by the test: `endInView` says
// whether the element after the drawn rows is near enough to be seen. The stand-in reports as
// the browser's observer does: once on the frame after observe() and then on each change.
let endInView: () => boolean = () => false;
class ViewportObserver {
  static live = new Set<ViewportObserver>();
  static scrolled() {
    for (const observer of ViewportObserver.live) observer.report(true);
  }
  private shown = new Map<Element, boolean>();
  constructor(
    private readonly callback: IntersectionObserverCallback,
    readonly options?: IntersectionObserverInit,
  ) {}
  observe(target: Element) {
    ViewportObserver.live.add(this);
    this.shown.set(target, endInView());
    setTimeout(() => this.report(false), 0);
  }
  unobserve(target: Element) {
    this.shown.delete(target);
  }
  disconnect() {
    this.shown.clear();
    ViewportObserver.live.delete(this);
  }
  takeRecords() {
    return [];
  }
  report(onlyChanges: boolean) {
    const entries = [...this.shown].flatMap(([target, was]) => {
      const now = endInView();
      this.shown.set(target, now);
      return onlyChanges && now === was ? [] : [{ target, isIntersecting: now } as IntersectionObserverEntry];
    });
    if (entries.length > 0) this.callback(entries, this as unknown as IntersectionObserver);
  }
}

beforeEach(() => {
  endInView = () => false;
  vi.stubGlobal("IntersectionObserver", ViewportObserver);
});
afterEach(() => {
  render(null, root);
  vi.unstubAllGlobals();
});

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

const rows = (selector = ".document-row") => root.querySelectorAll(selector).length;
const names = (selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);
const rest = () => root.querySelector<HTMLElement>(".list-rest");
/** Lets the observers' first reports and the redraws they cause run. */
const frames = async (n = 10) => {
  for (let i = 0; i < n; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

// The test page's DOM is slow: a chunk of rows takes it about as long as the whole list takes
// the web view, so the lists that grow here are short of the 10,000 of the end-to-end test.
const growth = { timeout: 60_000, interval: 20 };

describe("long lists", () => {
  it("draw the first screenful at once and no more while the end of it is out of view", async () => {
    render(h(DocumentList, { documents: documents(10_000) }), root);
    expect(rows()).toBe(firstRows);
    // The rest stands in for the rows not drawn: out of the reading order, nothing to focus.
    expect(rest()?.getAttribute("aria-hidden")).toBe("true");
    expect(rest()?.childNodes).toHaveLength(0);
    expect(rest()?.previousElementSibling?.classList.contains("document-row")).toBe(true);
    const height = Number.parseFloat(rest()!.style.height);
    expect(height).toBeGreaterThan((10_000 - firstRows) * 64);
    await frames();
    expect(ViewportObserver.live.size).toBe(1);
    expect(rows()).toBe(firstRows);
    // Scrolling that leaves the end out of view draws nothing either.
    ViewportObserver.scrolled();
    await frames();
    expect(rows()).toBe(firstRows);
  });

  it("grow by a chunk, in order, when the end comes into view, and stop when it leaves", async () => {
    const list = documents(10_000);
    render(h(DocumentList, { documents: list }), root);
    const before = Number.parseFloat(rest()!.style.height);
    // The reader scrolls to where the next chunk fills the screen.
    endInView = () => rows() < firstRows + rowsPerChunk;
    ViewportObserver.scrolled();
    await vi.waitFor(() => expect(rows()).toBe(firstRows + rowsPerChunk), growth);
    await frames();
    expect(rows()).toBe(firstRows + rowsPerChunk);
    expect(names(".document-row strong")).toEqual(list.slice(0, firstRows + rowsPerChunk).map((d) => d.name));
    expect(Number.parseFloat(rest()!.style.height)).toBeLessThan(before);
    expect(rest()?.previousElementSibling?.querySelector("strong")?.textContent).toBe(list[firstRows + rowsPerChunk - 1].name);
  }, 120_000);

  it("keep growing while the end stays in view until the list is whole, then stop observing", async () => {
    const snapshot: WorkspaceSnapshot = { ...emptySnapshot, sync_queue: jobs(1_000) };
    render(h(SyncView, { snapshot, sync: noSync }), root);
    expect(rows(".sync-row")).toBe(firstRows);
    // A drag of the scrollbar to the bottom: the end stays in view however many rows come.
    endInView = () => true;
    ViewportObserver.scrolled();
    await vi.waitFor(() => expect(rows(".sync-row")).toBe(1_000), growth);
    expect(names(".sync-row strong")).toEqual(snapshot.sync_queue.map((job) => job.title));
    expect(rest()).toBeNull();
    await frames();
    expect(ViewportObserver.live.size).toBe(0);
  }, 120_000);

  it("draw a short list whole in the first frame, with nothing after it", async () => {
    render(h(DocumentList, { documents: documents(firstRows) }), root);
    expect(rows()).toBe(firstRows);
    expect(rest()).toBeNull();
    await frames();
    expect(ViewportObserver.live.size).toBe(0);
  });

  it("keep unchanged rows on a new snapshot and redraw the changed ones", async () => {
    const list = documents(500);
    render(h(DocumentList, { documents: list }), root);
    endInView = () => true;
    ViewportObserver.scrolled();
    await vi.waitFor(() => expect(rows()).toBe(500), growth);
    const drawn = [...root.querySelectorAll(".document-row")];
    // A fresh snapshot: new objects, one new document first, one changed state.
    const fresh = [
      { ...documents(1)[0], name: "New.odt", path: "/w/Documents/New.odt" },
      ...structuredClone(list),
    ];
    fresh[3].sync_state = "synced";
    endInView = () => false;
    render(h(DocumentList, { documents: fresh }), root);
    // As many rows as before, the one more only when the end is in view again.
    expect(rows()).toBe(500);
    await frames();
    expect(rows()).toBe(500);
    endInView = () => true;
    ViewportObserver.scrolled();
    await vi.waitFor(() => expect(rows()).toBe(501), growth);
    const after = [...root.querySelectorAll(".document-row")];
    expect(after[0].querySelector("strong")?.textContent).toBe("New.odt");
    // Every row that stayed drawn is the same element as before.
    expect(after.slice(1, 500).every((row, i) => row === drawn[i])).toBe(true);
    expect(after[3].lastElementChild?.textContent).toBe("synced");
    expect(after[4].lastElementChild?.textContent).toBe("local pending");
  }, 120_000);

  it("draw only what a shorter list holds, and show the empty state", async () => {
    const snapshot: WorkspaceSnapshot = { ...emptySnapshot, sync_queue: jobs(1_000) };
    render(h(SyncView, { snapshot, sync: noSync }), root);
    endInView = () => rows(".sync-row") < 460;
    ViewportObserver.scrolled();
    await vi.waitFor(() => expect(rows(".sync-row")).toBe(460), growth);
    const shorter = { ...snapshot, sync_queue: snapshot.sync_queue.slice(0, 300) };
    render(h(SyncView, { snapshot: shorter, sync: noSync }), root);
    expect(names(".sync-row strong")).toEqual(shorter.sync_queue.map((job) => job.title));
    expect(rest()).toBeNull();
    const fewer = { ...snapshot, sync_queue: snapshot.sync_queue.slice(0, 10) };
    render(h(SyncView, { snapshot: fewer, sync: noSync }), root);
    expect(rows(".sync-row")).toBe(10);
    render(h(SyncView, { snapshot: emptySnapshot, sync: noSync }), root);
    expect(root.querySelector(".empty-state")?.textContent).toBe("No queued sync work.");
    expect(rest()).toBeNull();
    // Closing the view leaves nothing observing.
    render(h(SyncView, { snapshot, sync: noSync }), root);
    await frames();
    expect(ViewportObserver.live.size).toBe(1);
    render(null, root);
    await frames();
    expect(ViewportObserver.live.size).toBe(0);
  }, 120_000);
});
