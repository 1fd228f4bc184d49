// Rename and Move to Trash on the document rows of Files and Office, driven as a user does, and
// the Undo beside the notice, on the test's own clock.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "./testing/clock";
import { type FakeNative, localDocument, workspaceRoot as workspace } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, startIn as startApp, tearDownPage } from "./testing/setup";
import type { LocalDocument } from "./types";

let native: FakeNative;
let page: Page;
let clock: ManualClock;

const documentNamed = (name: string): LocalDocument => localDocument(name, { kind: "spreadsheet", size_bytes: 9000 });

beforeEach(() => {
  ({ native, page } = setUpPage({ online: () => false, signedIn: true }));
  native.documents = ["Quarterly Plan.ods", "Notes.ods", "Minutes.ods"].map(documentNamed);
  clock = new ManualClock();
});

afterEach(() => tearDownPage(page));

const startIn = (view: string) => startApp(page, view, clock);

const names = () => [...page.root.querySelectorAll(".document-row strong")].map((e) => e.textContent);
const renameField = () => page.root.querySelector<HTMLInputElement>(".rename-form input");
const focusedName = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;
const undoButton = () => [...page.root.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Undo");

function typeName(text: string) {
  const field = renameField()!;
  field.value = text;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("a document row's buttons", () => {
  for (const view of ["Files", "Office"]) {
    it(`offer Rename and Move to Trash in ${view}, named with the document`, async () => {
      await startIn(view);
      const row = page.root.querySelector(".document-row")!;
      const buttons = [...row.querySelectorAll("button")];
      expect(buttons.map((b) => [b.getAttribute("aria-label"), b.type, b.tabIndex])).toEqual([
        ["Open Quarterly Plan.ods", "button", 0],
        ["Rename Quarterly Plan.ods", "button", 0],
        ["Move Quarterly Plan.ods to Trash", "button", 0],
      ]);
      expect(buttons[1].querySelector("svg.lucide-pencil")).not.toBeNull();
      expect(buttons[2].querySelector("svg.lucide-trash")).not.toBeNull();
      // The row's texts are as before: the name, the details, the state.
      expect([...row.querySelectorAll("strong, small, :scope > span")].map((e) => e.textContent)).toEqual([
        "Quarterly Plan.ods",
        "spreadsheet \u00b7 9 KB \u00b7 Nov 15, 06:13 AM",
        "local pending",
      ]);
    });
  }

  it("name a document by the rule for names", async () => {
    native.documents = [documentNamed("evil\u202Etxt.ods")];
    await startIn("Files");
    expect(page.buttonNamed("Rename evil[U+202E]txt.ods")).toBeTruthy();
    expect(page.buttonNamed("Move evil[U+202E]txt.ods to Trash")).toBeTruthy();
    page.buttonNamed("Rename evil[U+202E]txt.ods").click();
    await page.until(() => expect(renameField()?.getAttribute("aria-label")).toBe("New name for evil[U+202E]txt.ods"));
  });
});

describe("renaming in the row", () => {
  it("opens a field with the name without its extension, focused; Enter renames", async () => {
    await startIn("Files");
    page.buttonNamed("Rename Quarterly Plan.ods").click();
    await page.until(() => expect(renameField()).not.toBeNull());
    const field = renameField()!;
    expect(field.getAttribute("aria-label")).toBe("New name for Quarterly Plan.ods");
    expect(field.value).toBe("Quarterly Plan");
    expect(document.activeElement).toBe(field);
    expect(page.button("Save").type).toBe("submit");
    expect(page.button("Cancel").type).toBe("button");
    expect(page.buttonNamed("Rename Quarterly Plan.ods").disabled).toBe(true);

    typeName("Budget 2026");
    await page.until(() => expect(renameField()?.value).toBe("Budget 2026"));
    expect(page.press("Enter").defaultPrevented).toBe(true);
    await page.until(() => expect(page.notice()).toBe("Renamed Quarterly Plan.ods to Budget 2026.ods"));
    expect(native.calls.filter((c) => c.command === "rename_workspace_file").map((c) => c.args)).toEqual([
      { path: `${workspace}/Documents/Quarterly Plan.ods`, name: "Budget 2026" },
    ]);
    await page.until(() => expect(names()).toEqual(["Budget 2026.ods", "Notes.ods", "Minutes.ods"]));
    expect(renameField()).toBeNull();
    // The focus goes to the renamed row's Rename button.
    await page.until(() => expect(focusedName()).toBe("Rename Budget 2026.ods"));
  });

  it("renames with Save too", async () => {
    await startIn("Office");
    page.buttonNamed("Rename Notes.ods").click();
    await page.until(() => expect(renameField()).not.toBeNull());
    typeName("Meeting notes");
    await page.until(() => expect(renameField()?.value).toBe("Meeting notes"));
    page.button("Save").click();
    await page.until(() => expect(page.notice()).toBe("Renamed Notes.ods to Meeting notes.ods"));
    await page.until(() => expect(names()).toEqual(["Quarterly Plan.ods", "Meeting notes.ods", "Minutes.ods"]));
  });

  it("leaves the field with Escape or Cancel, the name unchanged and the focus back on Rename", async () => {
    await startIn("Files");
    page.buttonNamed("Rename Notes.ods").click();
    await page.until(() => expect(document.activeElement).toBe(renameField()));
    typeName("Something else");
    expect(page.press("Escape").defaultPrevented).toBe(true);
    await page.until(() => expect(renameField()).toBeNull());
    await page.until(() => expect(focusedName()).toBe("Rename Notes.ods"));
    expect(names()).toEqual(["Quarterly Plan.ods", "Notes.ods", "Minutes.ods"]);

    page.buttonNamed("Rename Notes.ods").click();
    await page.until(() => expect(renameField()?.value).toBe("Notes"));
    page.button("Cancel").click();
    await page.until(() => expect(renameField()).toBeNull());
    await page.until(() => expect(focusedName()).toBe("Rename Notes.ods"));
    expect(native.commands()).not.toContain("rename_workspace_file");
  });

  it("keeps the field and says why when the name is taken", async () => {
    await startIn("Files");
    page.buttonNamed("Rename Notes.ods").click();
    await page.until(() => expect(renameField()).not.toBeNull());
    typeName("Minutes");
    await page.until(() => expect(renameField()?.value).toBe("Minutes"));
    page.press("Enter");
    await page.until(() => expect(page.notice()).toBe("Could not rename Notes.ods: A file named Minutes.ods already exists"));
    expect(page.root.querySelector('[role="status"]')?.getAttribute("aria-live")).toBe("assertive");
    expect(renameField()?.value).toBe("Minutes");
    expect(document.activeElement).toBe(renameField());
  });

  it("does not open the document on a double-click in the field", async () => {
    await startIn("Files");
    page.buttonNamed("Rename Notes.ods").click();
    await page.until(() => expect(renameField()).not.toBeNull());
    renameField()!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    page.root.querySelector(".document-row strong")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await page.until(() => expect(native.commands()).toContain("open_workspace_file"));
    expect(native.calls.filter((c) => c.command === "open_workspace_file").map((c) => c.args.path)).toEqual([
      `${workspace}/Documents/Quarterly Plan.ods`,
    ]);
  });
});

describe("moving to the Trash from the row", () => {
  it("moves it, says so with an Undo in a toast outside the page's flow, and moves the focus to the next row", async () => {
    await startIn("Files");
    page.buttonNamed("Move Notes.ods to Trash").click();
    await page.until(() => expect(page.notice()).toBe("Notes.ods moved to the Trash"));
    await page.until(() => expect(names()).toEqual(["Quarterly Plan.ods", "Minutes.ods"]));
    const undo = undoButton()!;
    expect(undo.type).toBe("button");
    expect(undo.closest('[role="status"]')).toBeNull();
    expect(undo.closest(".workspace-surface")).toBeNull();
    expect(undo.closest(".toast-region")?.getAttribute("aria-live")).toBe("polite");
    expect(page.toast()).toBe("Notes.ods moved to the Trash");
    await page.until(() => expect(focusedName()).toBe("Move Minutes.ods to Trash"));
    expect(native.calls.filter((c) => c.command === "trash_workspace_file").map((c) => c.args)).toEqual([
      { path: `${workspace}/Documents/Notes.ods` },
    ]);
  });

  it("puts it back with Undo", async () => {
    await startIn("Office");
    page.buttonNamed("Move Minutes.ods to Trash").click();
    await page.until(() => expect(undoButton()).toBeTruthy());
    // The last row gone, the focus goes to the row before it.
    await page.until(() => expect(focusedName()).toBe("Move Notes.ods to Trash"));
    undoButton()!.click();
    await page.until(() => expect(page.notice()).toBe("Minutes.ods is back"));
    expect(undoButton()).toBeUndefined();
    await page.until(() => expect(names()).toContain("Minutes.ods"));
    expect(native.calls.filter((c) => c.command === "restore_workspace_file").map((c) => c.args)).toEqual([
      { path: `${workspace}/Documents/Minutes.ods` },
    ]);
  });

  it("takes the Undo away after ten seconds", async () => {
    await startIn("Files");
    page.buttonNamed("Move Notes.ods to Trash").click();
    await page.until(() => expect(undoButton()).toBeTruthy());
    clock.advance(9_000);
    await page.until(() => expect(page.notice()).toBe("Notes.ods moved to the Trash"));
    expect(undoButton()).toBeTruthy();
    clock.advance(1_000);
    await page.until(() => expect(undoButton()).toBeUndefined());
    expect(page.notice()).toBe("Notes.ods moved to the Trash");
  });

  it("says why it cannot put it back", async () => {
    await startIn("Files");
    page.buttonNamed("Move Notes.ods to Trash").click();
    await page.until(() => expect(undoButton()).toBeTruthy());
    native.documents.push(documentNamed("Notes.ods"));
    undoButton()!.click();
    await page.until(() => expect(page.notice()).toBe("Could not put Notes.ods back: A file named Notes.ods already exists"));
    expect(undoButton()).toBeUndefined();
  });

  it("reports a refusal, keeping the row and the focus", async () => {
    await startIn("Files");
    native.failures.set("trash_workspace_file", "Permission denied (os error 13)");
    const trash = page.buttonNamed("Move Notes.ods to Trash");
    trash.focus();
    trash.click();
    await page.until(() => expect(page.notice()).toBe("Could not move Notes.ods to the Trash: Permission denied (os error 13)"));
    expect(names()).toEqual(["Quarterly Plan.ods", "Notes.ods", "Minutes.ods"]);
    expect(undoButton()).toBeUndefined();
    expect(document.activeElement).toBe(trash);
  });

  it("disables the row's Rename and Move buttons while its move is under way", async () => {
    await startIn("Files");
    native.held.add("trash_workspace_file");
    page.buttonNamed("Move Notes.ods to Trash").click();
    await page.until(() => expect(page.buttonNamed("Move Notes.ods to Trash").disabled).toBe(true));
    expect(page.buttonNamed("Rename Notes.ods").disabled).toBe(true);
    expect(page.buttonNamed("Open Notes.ods").disabled).toBe(false);
    expect(page.buttonNamed("Rename Minutes.ods").disabled).toBe(false);
    native.release("trash_workspace_file");
    await page.until(() => expect(page.notice()).toBe("Notes.ods moved to the Trash"));
  });
});

describe("the Undo toast", () => {
  const toast = () => page.root.querySelector<HTMLElement>(".toast");
  const trashNotes = async () => {
    await startIn("Files");
    page.buttonNamed("Move Notes.ods to Trash").click();
    await page.until(() => expect(page.toast()).toBe("Notes.ods moved to the Trash"));
  };
  const restored = () => native.commands().filter((command) => command === "restore_workspace_file").length;

  it("stands still while the pointer is on it, and goes on with the time it had left once it leaves", async () => {
    await trashNotes();
    clock.advance(3_000);
    toast()!.dispatchEvent(new MouseEvent("mouseenter"));
    clock.advance(60_000);
    expect(page.toast()).not.toBeNull();
    toast()!.dispatchEvent(new MouseEvent("mouseleave"));
    clock.advance(6_999);
    expect(page.toast()).not.toBeNull();
    clock.advance(1);
    await page.until(() => expect(page.toast()).toBeNull());
  });

  it("stands still while the focus is in it, the pointer coming and going meanwhile", async () => {
    await trashNotes();
    undoButton()!.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    toast()!.dispatchEvent(new MouseEvent("mouseenter"));
    toast()!.dispatchEvent(new MouseEvent("mouseleave"));
    clock.advance(60_000);
    expect(page.toast()).not.toBeNull();
    undoButton()!.dispatchEvent(new FocusEvent("focusout", { bubbles: true, relatedTarget: page.buttonNamed("Dismiss") }));
    clock.advance(60_000);
    expect(page.toast()).not.toBeNull();
    page.buttonNamed("Dismiss").dispatchEvent(new FocusEvent("focusout", { bubbles: true, relatedTarget: null }));
    clock.advance(10_000);
    await page.until(() => expect(page.toast()).toBeNull());
    expect(restored()).toBe(0);
  });

  it("is taken by Ctrl+Z outside text fields while it shows, and only then", async () => {
    await trashNotes();
    page.findField().focus();
    page.press("z", { ctrlKey: true });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(restored()).toBe(0);
    document.querySelector<HTMLElement>("h1")!.focus();
    expect(page.press("z", { ctrlKey: true }).defaultPrevented).toBe(true);
    await page.until(() => expect(page.notice()).toBe("Notes.ods is back"));
    expect(restored()).toBe(1);
    expect(page.toast()).toBeNull();
    // Nothing offered: the key is the web view's.
    expect(page.press("z", { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(restored()).toBe(1);
  });

  it("is dismissed by Escape, putting nothing back; Escape in the Find field empties the field instead", async () => {
    await trashNotes();
    page.find("plan");
    await page.until(() => expect(names()).toEqual(["Quarterly Plan.ods"]));
    page.findField().focus();
    page.press("Escape");
    await page.until(() => expect(page.findField().value).toBe(""));
    expect(page.toast()).not.toBeNull();
    document.querySelector<HTMLElement>("h1")!.focus();
    expect(page.press("Escape").defaultPrevented).toBe(true);
    await page.until(() => expect(page.toast()).toBeNull());
    expect(restored()).toBe(0);
    expect(clock.pending()).toBe(0);
  });

  it("gives the focus to the view's heading when it goes from under it", async () => {
    await trashNotes();
    await page.until(() => expect(focusedName()).toBe("Move Minutes.ods to Trash"));
    undoButton()!.focus();
    undoButton()!.click();
    await page.until(() => expect(page.toast()).toBeNull());
    expect(document.activeElement?.tagName).toBe("H1");
  });
});
