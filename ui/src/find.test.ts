// Finding rows: the words typed, folded as the rows' texts are, each found in some field of a
// row; and the store keeping each view's Find text.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFinder, findDocuments, findJobs, findMessages, findWords, fold, isFinding, noMatchesText } from "./find";
import { FakeNative, FakePortal, mailMessage, storedSession } from "./testing/fakes";
import type { LocalDocument, SyncJob } from "./types";
import { createWorkspaceStore } from "./workspaceStore";

const documentNamed = (name: string): LocalDocument => ({
  name,
  kind: "document",
  path: `/w/Documents/${name}`,
  size_bytes: 1,
  modified_at: 1,
  sync_state: "local_pending",
});
const names = (rows: readonly LocalDocument[]) => rows.map((row) => row.name);

describe("folding", () => {
  it("drops accents and case, in composed and decomposed writing alike", () => {
    expect(fold("Résumé ÉTÉ")).toBe("resume ete");
    expect(fold("Re\u0301sume\u0301")).toBe("resume");
    expect(fold("Çà et là, Ångström, naïve, Øre")).toBe("ca et la, angstrom, naive, øre");
    expect(fold("İSTANBUL Ğ")).toBe("istanbul g");
  });

  it("splits the typed text into folded words, none for blanks", () => {
    expect(findWords("  Quarterly   PLÄN ")).toEqual(["quarterly", "plan"]);
    expect(findWords(" \t ")).toEqual([]);
    expect(isFinding("   ")).toBe(false);
    expect(isFinding(" x ")).toBe(true);
  });

  it("says what was typed between curly quotes when nothing matches", () => {
    expect(noMatchesText(" café ")).toBe("No matches for \u201ccafé\u201d");
  });
});

describe("finding documents", () => {
  const documents = ["Quarterly Plan.ods", "Café menu.odt", "Résumé 2025.odt", "plan B.odp", "Notes.odt"].map(documentNamed);

  it("gives the list itself while nothing is typed", () => {
    expect(findDocuments(documents, "")).toBe(documents);
    expect(findDocuments(documents, "   ")).toBe(documents);
  });

  it("ignores case and accents on either side", () => {
    expect(names(findDocuments(documents, "PLAN"))).toEqual(["Quarterly Plan.ods", "plan B.odp"]);
    expect(names(findDocuments(documents, "cafe"))).toEqual(["Café menu.odt"]);
    expect(names(findDocuments(documents, "RÉSUMÉ"))).toEqual(["Résumé 2025.odt"]);
    expect(names(findDocuments(documents, "resume"))).toEqual(["Résumé 2025.odt"]);
  });

  it("keeps the rows holding every word, in any order and place, in the list's order", () => {
    expect(names(findDocuments(documents, "plan ods"))).toEqual(["Quarterly Plan.ods"]);
    expect(names(findDocuments(documents, "odt e"))).toEqual(["Café menu.odt", "Résumé 2025.odt", "Notes.odt"]);
    expect(names(findDocuments(documents, "b plan"))).toEqual(["plan B.odp"]);
    expect(findDocuments(documents, "plan notes")).toEqual([]);
  });

  it("folds each row once for its list, not on every key press", () => {
    const fields = vi.fn((row: LocalDocument) => [row.name]);
    const find = createFinder(fields);
    for (const text of ["p", "pl", "pla", "plan", "plan o"]) find(documents, text);
    expect(fields).toHaveBeenCalledTimes(documents.length);
    // A new snapshot is a new list: its rows are folded again.
    find([...documents], "plan");
    expect(fields).toHaveBeenCalledTimes(2 * documents.length);
  });

  it("never finds a word across two fields", () => {
    const jobs: SyncJob[] = [{ id: "1", title: "Upload Plan", detail: "Queued again", state: "queued" }];
    expect(findJobs(jobs, "plan queued")).toHaveLength(1);
    expect(findJobs(jobs, "planqueued")).toHaveLength(0);
  });
});

describe("finding jobs and messages", () => {
  it("finds jobs by title and detail", () => {
    const jobs: SyncJob[] = [
      { id: "1", title: "Send Minutes", detail: "To zoë@example.org", state: "queued" },
      { id: "2", title: "Upload Plan.odt", detail: "550 No such user", state: "failed" },
    ];
    expect(findJobs(jobs, "zoe").map((job) => job.id)).toEqual(["1"]);
    expect(findJobs(jobs, "no such").map((job) => job.id)).toEqual(["2"]);
    expect(findJobs(jobs, "failed")).toEqual([]);
  });

  it("finds messages by subject, recipient and first line", () => {
    const messages = [
      mailMessage("Budget", { to: "finance@example.org", body: "Figures for the quarter" }),
      mailMessage("Lunch", { to: "jose@example.org", body: "Tomorrow at noon?" }),
    ];
    expect(findMessages(messages, "finance").map((m) => m.subject)).toEqual(["Budget"]);
    expect(findMessages(messages, "NOON lunch").map((m) => m.subject)).toEqual(["Lunch"]);
    expect(findMessages(messages, "quarter budget").map((m) => m.subject)).toEqual(["Budget"]);
    expect(findMessages(messages, "josé").map((m) => m.subject)).toEqual(["Lunch"]);
  });
});

describe("the store's Find texts", () => {
  beforeEach(() => {
    new FakeNative().install();
    new FakePortal().install();
  });
  afterEach(() => {
    delete window.mirovaneBridge;
    vi.unstubAllGlobals();
  });

  it("keeps one text per view, whatever view is shown", async () => {
    const native = new FakeNative();
    native.session = structuredClone(storedSession);
    native.documents = ["Plan.odt", "Été.odt"].map(documentNamed);
    native.install();
    const store = createWorkspaceStore(false);
    await store.start();
    expect(store.get().view.find).toEqual({ files: "", office: "", sync: "", mail: "" });
    store.show("files");
    store.setFind("files", "ete");
    store.show("office");
    store.setFind("office", "plan");
    store.show("sync");
    expect(store.get().view.find).toEqual({ files: "ete", office: "plan", sync: "", mail: "" });
    const { documents: { snapshot }, view: { find } } = store.get();
    expect(names(findDocuments(snapshot.documents, find.files))).toEqual(["Été.odt"]);
    expect(names(findDocuments(snapshot.documents, find.office))).toEqual(["Plan.odt"]);
  });
});
