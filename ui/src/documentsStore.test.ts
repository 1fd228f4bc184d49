// Renaming documents and moving them to the Trash with the store alone: the commands, the
// notices, the fresh snapshots, and the Undo that stays ten seconds on the test's own clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withoutExtension } from "./documents";
import { ManualClock } from "./testing/clock";
import { type FakeNative, localDocument, workspaceRoot as workspace } from "./testing/fakes";
import { installFakes } from "./testing/setup";
import type { LocalDocument } from "./types";
import { createWorkspaceStore, type WorkspaceStore } from "./workspaceStore";

let native: FakeNative;
let clock: ManualClock;

const documentNamed = (name: string): LocalDocument => localDocument(name, { kind: "spreadsheet", size_bytes: 9000 });
const plan = documentNamed("Quarterly Plan.ods");
const names = (store: WorkspaceStore) => store.get().documents.snapshot.documents.map((d) => d.name);
/** What the Undo toast says, while it shows. */
const undoText = (store: WorkspaceStore) => store.get().notices.undo?.text ?? null;

beforeEach(() => {
  ({ native } = installFakes({ signedIn: true }));
  native.documents = [structuredClone(plan), documentNamed("Notes.ods")];
  clock = new ManualClock();
});

afterEach(() => {
  delete window.mirovaneBridge;
  vi.unstubAllGlobals();
});

/** Signed in, offline (no status calls), started; the calls so far forgotten. */
async function started(): Promise<WorkspaceStore> {
  const store = createWorkspaceStore(false, { scheduler: clock });
  await store.start();
  native.calls = [];
  return store;
}

describe("the rename field's first text", () => {
  it.each([
    ["Quarterly Plan.ods", "Quarterly Plan"],
    ["archive.tar.gz", "archive.tar"],
    ["README", "README"],
    [".profile", ".profile"],
    ["ends with a dot.", "ends with a dot."],
    ["Été 2025.odt", "Été 2025"],
  ])("of %j is %j", (name, stem) => {
    expect(withoutExtension(name)).toBe(stem);
  });
});

describe("renaming a document", () => {
  it("renames it, takes a fresh snapshot and says both names", async () => {
    const store = await started();
    const renamed = await store.renameDocument(plan, "Budget 2026");
    expect(renamed?.name).toBe("Budget 2026.ods");
    expect(native.calls).toEqual([
      { command: "rename_workspace_file", args: { path: plan.path, name: "Budget 2026" } },
      { command: "get_workspace_snapshot", args: {} },
    ]);
    expect(names(store)).toEqual(["Budget 2026.ods", "Notes.ods"]);
    expect(store.get().notices.status).toEqual({ text: "Renamed Quarterly Plan.ods to Budget 2026.ods", tone: "success" });
    expect(store.get().documents.busyPaths).toEqual([]);
  });

  it("names the files by the rule for names in the notice", async () => {
    native.documents = [documentNamed("evil\u202Etxt.ods")];
    const store = await started();
    await store.renameDocument(native.documents[0], "good");
    expect(store.get().notices.status.text).toBe("Renamed evil[U+202E]txt.ods to good.ods");
  });

  it("reports a refusal with the name and the native text, and takes no snapshot", async () => {
    const store = await started();
    expect(await store.renameDocument(plan, "Notes")).toBeNull();
    expect(store.get().notices.status).toEqual({
      text: "Could not rename Quarterly Plan.ods: A file named Notes.ods already exists",
      tone: "error",
    });
    expect(native.commands()).toEqual(["rename_workspace_file"]);
    expect(names(store)).toEqual(["Quarterly Plan.ods", "Notes.ods"]);
  });

  it("says the rename was done when the snapshot after it fails", async () => {
    const store = await started();
    native.failures.set("get_workspace_snapshot", "Permission denied (os error 13)");
    await store.renameDocument(plan, "Budget");
    expect(store.get().notices.status).toEqual({
      text: "Renamed Quarterly Plan.ods to Budget.ods; could not refresh the workspace: Permission denied (os error 13)",
      tone: "warning",
    });
  });

  it("runs one action at a time on a document", async () => {
    const store = await started();
    native.held.add("rename_workspace_file");
    const first = store.renameDocument(plan, "Budget");
    await vi.waitFor(() => expect(store.get().documents.busyPaths).toEqual([plan.path]));
    expect(await store.renameDocument(plan, "Other")).toBeNull();
    expect(await store.trashDocument(plan)).toBe(false);
    native.release("rename_workspace_file");
    await first;
    expect(native.commands()).toEqual(["rename_workspace_file", "get_workspace_snapshot"]);
    expect(store.get().documents.busyPaths).toEqual([]);
  });
});

describe("moving a document to the Trash", () => {
  it("moves it, takes a fresh snapshot and offers Undo for ten seconds", async () => {
    const store = await started();
    expect(await store.trashDocument(plan)).toBe(true);
    expect(native.calls).toEqual([
      { command: "trash_workspace_file", args: { path: plan.path } },
      { command: "get_workspace_snapshot", args: {} },
    ]);
    expect(names(store)).toEqual(["Notes.ods"]);
    expect(store.get().notices.status).toEqual({ text: "Quarterly Plan.ods moved to the Trash", tone: "success" });
    expect(undoText(store)).toBe("Quarterly Plan.ods moved to the Trash");
    clock.advance(9_999);
    expect(undoText(store)).toBe("Quarterly Plan.ods moved to the Trash");
    clock.advance(1);
    expect(store.get().notices.undo).toBeNull();
    expect(store.get().notices.status.text).toBe("Quarterly Plan.ods moved to the Trash");
    await store.undo();
    expect(native.commands()).not.toContain("restore_workspace_file");
  });

  it("puts it back with Undo, which then goes", async () => {
    const store = await started();
    await store.trashDocument(plan);
    clock.advance(5_000);
    native.calls = [];
    await store.undo();
    expect(native.calls).toEqual([
      { command: "restore_workspace_file", args: { path: plan.path } },
      { command: "get_workspace_snapshot", args: {} },
    ]);
    expect(store.get().notices.status).toEqual({ text: "Quarterly Plan.ods is back", tone: "success" });
    expect(store.get().notices.undo).toBeNull();
    expect(names(store)).toEqual(["Quarterly Plan.ods", "Notes.ods"]);
    expect(clock.pending()).toBe(0);
    // A second Undo has nothing to put back.
    await store.undo();
    expect(native.commands()).toEqual(["restore_workspace_file", "get_workspace_snapshot"]);
  });

  it("says why it cannot put it back when the name was taken meanwhile", async () => {
    const store = await started();
    await store.trashDocument(plan);
    native.documents.push(documentNamed("Quarterly Plan.ods"));
    await store.undo();
    expect(store.get().notices.status).toEqual({
      text: "Could not put Quarterly Plan.ods back: A file named Quarterly Plan.ods already exists",
      tone: "error",
    });
    expect(store.get().notices.undo).toBeNull();
  });

  it("reports a refusal and offers no Undo", async () => {
    const store = await started();
    native.failures.set("trash_workspace_file", "The file is outside the workspace");
    expect(await store.trashDocument(plan)).toBe(false);
    expect(store.get().notices.status).toEqual({
      text: "Could not move Quarterly Plan.ods to the Trash: The file is outside the workspace",
      tone: "error",
    });
    expect(store.get().notices.undo).toBeNull();
    expect(clock.pending()).toBe(0);
  });

  it("offers Undo for the last one moved only, with its own ten seconds", async () => {
    const store = await started();
    await store.trashDocument(plan);
    clock.advance(6_000);
    await store.trashDocument(native.documents[0]);
    expect(undoText(store)).toBe("Notes.ods moved to the Trash");
    expect(clock.pending()).toBe(1);
    clock.advance(6_000);
    expect(undoText(store)).toBe("Notes.ods moved to the Trash");
    native.calls = [];
    await store.undo();
    expect(native.calls[0]).toEqual({ command: "restore_workspace_file", args: { path: `${workspace}/Documents/Notes.ods` } });
  });

  it("keeps the Undo its ten seconds when another notice replaces the one it came with", async () => {
    const store = await started();
    await store.trashDocument(plan);
    await store.refresh();
    expect(store.get().notices.status.text).toBe("Workspace refreshed");
    expect(undoText(store)).toBe("Quarterly Plan.ods moved to the Trash");
    clock.advance(10_000);
    expect(store.get().notices.undo).toBeNull();
    expect(clock.pending()).toBe(0);
  });

  it("goes at once when dismissed, putting nothing back", async () => {
    const store = await started();
    await store.trashDocument(plan);
    store.dismissUndo();
    expect(store.get().notices.undo).toBeNull();
    expect(clock.pending()).toBe(0);
    await store.undo();
    expect(native.commands()).not.toContain("restore_workspace_file");
  });

  it("keeps the Undo through a change on disk, which leaves the notice as it is", async () => {
    const store = await started();
    await store.trashDocument(plan);
    store.workspaceChanged();
    await vi.waitFor(() => expect(native.commands()).toEqual(["trash_workspace_file", "get_workspace_snapshot", "get_workspace_snapshot"]));
    expect(undoText(store)).toBe("Quarterly Plan.ods moved to the Trash");
  });
});

describe("a notice of a later event", () => {
  const uploaded = { sent: 0, uploaded: 1, failed: 0, retrying: 0, unconfirmed: 0, firstFailure: "" };
  it.each([
    ["a rename", (store: WorkspaceStore) => store.renameDocument(plan, "Budget 2026")],
    ["a move to the Trash", (store: WorkspaceStore) => store.trashDocument(plan)],
  ])("stays when a pass ends while the refresh after %s runs", async (_name, write) => {
    const store = await started();
    const told = store.get().notices.status;
    native.held.add("get_workspace_snapshot");
    const writing = write(store);
    await vi.waitFor(() => expect(native.calls.map((c) => c.command)).toContain("get_workspace_snapshot"));
    store.syncFinished(uploaded);
    const passNotice = store.get().notices.status;
    expect(passNotice).not.toEqual(told);
    native.release("get_workspace_snapshot");
    await writing;
    expect(store.get().notices.status).toEqual(passNotice);
  });
});
