import type { DesktopActions } from "./desktopActions";
import { h, render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { controlMark, nameText } from "./names";
import type { LocalDocument, WorkspaceSnapshot } from "./types";
import { type DocumentEdits, DocumentList, type FindProps } from "./views/common";
import { FilesView } from "./views/FilesView";
import { noSync } from "./testing/views";
import { SyncView } from "./views/SyncView";
import { emptySnapshot } from "./workspace";

// The views here are only drawn, never asked to open anything.
const noDesktop: DesktopActions = { openItem: async () => {}, showItem: async () => {} };

// Nothing typed in Find, nothing renamed or moved.
const noFind: FindProps = { text: "", onChange: () => {}, viewName: "Files" };
const noEdits: DocumentEdits = { onRename: async () => null, onTrash: async () => false, busyPaths: [] };

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

const controls = ["\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"];
// Invisible characters that are no bidirectional controls but could still make a name pass for
// another: the directional marks, the zero-width characters, and control characters.
const invisibles = ["\u200E", "\u200F", "\u061C", "\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF", "\u0000", "\t", "\n", "\u001F", "\u007F", "\u0085", "\u009F"];
const anyMarked = /[\u0000-\u001F\u007F-\u009F\u061C\u200B-\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF]/;

function documentNamed(name: string): LocalDocument {
  return { name, kind: "document", path: `/w/Documents/${name}`, size_bytes: 10, modified_at: 0, sync_state: "local_pending" };
}

/** The text the page shows, with no bidirectional control or other marked character left in it. */
function shownText(element: Element | null): string {
  const text = element?.textContent ?? "";
  expect(text).not.toMatch(anyMarked);
  return text;
}

describe("names with bidirectional controls", () => {
  it("shows each control as a mark, so a name never reads as another extension", () => {
    render(h(DocumentList, { documents: [documentNamed("evil\u202Etxt.pdf")] }), root);
    const strong = root.querySelector(".document-row strong")!;
    expect(shownText(strong)).toBe("evil[U+202E]txt.pdf");
    expect(strong.querySelector("bdi .control-mark")?.getAttribute("title")).toBe("RIGHT-TO-LEFT OVERRIDE");
    // The state label and the details stay outside the name's isolate.
    expect(root.querySelector(".document-row > span")?.textContent).toBe("local pending");
    expect(root.querySelector(".document-row small bdi")).toBeNull();
  });

  it.each(controls.map((c) => [c.codePointAt(0)!.toString(16).toUpperCase(), c]))("marks U+%s wherever it stands", (_, control) => {
    const name = `${control}a${control}${control}b${control}`;
    render(h(DocumentList, { documents: [documentNamed(name)] }), root);
    const mark = controlMark(control);
    expect(mark).toMatch(/^\[U\+(202[A-E]|206[6-9])\]$/);
    expect(shownText(root.querySelector(".document-row strong"))).toBe(`${mark}a${mark}${mark}b${mark}`);
    expect(root.querySelectorAll(".document-row .control-mark")).toHaveLength(4);
  });

  it("isolates plain and right-to-left names without changing them", () => {
    const names = ["Plan.odt", "\u05d3\u05d5\u05d7 2025.odt", "\u062a\u0642\u0631\u064a\u0631.ods", "", "\u{1F4C4} notes \u00e9t\u00e9.odt"];
    render(h(DocumentList, { documents: names.map(documentNamed) }), root);
    const strongs = [...root.querySelectorAll(".document-row strong")];
    expect(strongs.map((strong) => strong.textContent)).toEqual(names);
    expect(strongs.every((strong) => strong.firstElementChild?.tagName === "BDI" && strong.childElementCount === 1)).toBe(true);
    expect(root.querySelectorAll(".control-mark")).toHaveLength(0);
  });

  it("marks controls in folder names and paths and in sync job titles and details", () => {
    const snapshot: WorkspaceSnapshot = {
      ...emptySnapshot,
      folders: [{ name: "Shared\u2067", path: "/home/\u202Eana/Shared", item_count: 1 }],
      sync_queue: [{ id: "j1", title: "Upload evil\u202Etxt.pdf", detail: "From \u2066x\u2069", state: "queued" }],
    };
    render(h(FilesView, { snapshot, desktop: noDesktop, find: noFind, edits: noEdits }), root);
    expect(shownText(root.querySelector(".folder-row strong"))).toBe("Shared[U+2067]");
    expect(shownText(root.querySelector(".folder-row small"))).toBe("/home/[U+202E]ana/Shared");
    render(h(SyncView, { snapshot, sync: noSync }), root);
    expect(shownText(root.querySelector(".sync-row strong"))).toBe("Upload evil[U+202E]txt.pdf");
    expect(shownText(root.querySelector(".sync-row small"))).toBe("From [U+2066]x[U+2069]");
    expect(root.querySelector(".sync-row > span")?.textContent).toBe("Queued");
  });
});

describe("names with invisible characters", () => {
  it.each(invisibles.map((c) => [c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0"), c]))(
    "marks U+%s wherever it stands",
    (code, character) => {
      render(h(DocumentList, { documents: [documentNamed(`${character}a${character}${character}b${character}`)] }), root);
      const mark = `[U+${code}]`;
      expect(controlMark(character)).toBe(mark);
      expect(shownText(root.querySelector(".document-row strong"))).toBe(`${mark}a${mark}${mark}b${mark}`);
      expect(root.querySelectorAll(".document-row bdi .control-mark")).toHaveLength(4);
    },
  );

  it("tells a name with a zero-width space from the name without it", () => {
    render(h(DocumentList, { documents: [documentNamed("Welcome\u200B.odt"), documentNamed("Welcome.odt")] }), root);
    const names = [...root.querySelectorAll(".document-row strong")].map(shownText);
    expect(names).toEqual(["Welcome[U+200B].odt", "Welcome.odt"]);
  });

  it.each([
    ["\u200B", "ZERO WIDTH SPACE"],
    ["\u200C", "ZERO WIDTH NON-JOINER"],
    ["\u200D", "ZERO WIDTH JOINER"],
    ["\u2060", "WORD JOINER"],
    ["\uFEFF", "ZERO WIDTH NO-BREAK SPACE"],
    ["\u200E", "LEFT-TO-RIGHT MARK"],
    ["\u200F", "RIGHT-TO-LEFT MARK"],
    ["\u061C", "ARABIC LETTER MARK"],
    ["\n", "CONTROL CHARACTER"],
  ])("names %j in the mark's tooltip as %s", (character, name) => {
    render(h(DocumentList, { documents: [documentNamed(`a${character}b.odt`)] }), root);
    expect(root.querySelector(".document-row .control-mark")?.getAttribute("title")).toBe(name);
  });

  it("marks a right-to-left mark inside a name in a right-to-left script", () => {
    render(h(DocumentList, { documents: [documentNamed("a\u200Fb.odt"), documentNamed("\u05d3\u05d5\u05d7\u200E.odt")] }), root);
    expect([...root.querySelectorAll(".document-row strong")].map(shownText)).toEqual([
      "a[U+200F]b.odt",
      "\u05d3\u05d5\u05d7[U+200E].odt",
    ]);
  });
});

describe("nameText, the plain-text form of a name", () => {
  it.each([
    ["Quarterly Plan.ods", "Quarterly Plan.ods"],
    ["", ""],
    ["caf\u00e9 \u{1F4C4}.odt", "caf\u00e9 \u{1F4C4}.odt"],
    ["Salary review\u202Etdo.pdf", "Salary review[U+202E]tdo.pdf"],
    ["Welcome\u200B.odt", "Welcome[U+200B].odt"],
    ["a\u2066b\u2069c", "a[U+2066]b[U+2069]c"],
    ["\uFEFFx\u2060y\u200Dz", "[U+FEFF]x[U+2060]y[U+200D]z"],
    ["two\nlines\t.pdf", "two[U+000A]lines[U+0009].pdf"],
  ])("gives %j as %j", (name, text) => {
    expect(nameText(name)).toBe(text);
  });

  it.each([
    ["\u05d3\u05d5\u05d7 2025.odt", "\u2068\u05d3\u05d5\u05d7 2025.odt\u2069"],
    ["\u062a\u0642\u0631\u064a\u0631\u202E.ods", "\u2068\u062a\u0642\u0631\u064a\u0631[U+202E].ods\u2069"],
    ["report \u05d0.pdf", "\u2068report \u05d0.pdf\u2069"],
  ])("isolates %j, which holds right-to-left letters, as %j", (name, text) => {
    expect(nameText(name)).toBe(text);
  });

  it("leaves no character in the text that could reorder or hide what is around it, but its own isolate", () => {
    const name = "\u202Bx\u2069\u2067\u202C\u05d0\u200F\u061C";
    const text = nameText(name);
    expect(text.startsWith("\u2068") && text.endsWith("\u2069")).toBe(true);
    expect(text.slice(1, -1)).not.toMatch(anyMarked);
  });
});
