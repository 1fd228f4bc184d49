import type { DesktopActions } from "./desktopActions";
import { h, render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { controlMark } from "./names";
import type { LocalDocument, WorkspaceSnapshot } from "./types";
import { DocumentList } from "./views/common";
import { FilesView } from "./views/FilesView";
import { SyncView } from "./views/SyncView";
import { emptySnapshot } from "./workspace";

// The views here are only drawn, never asked to open anything.
const noDesktop: DesktopActions = { openItem: async () => {}, showItem: async () => {} };

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

const controls = ["\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"];

function documentNamed(name: string): LocalDocument {
  return { name, kind: "document", path: `/w/Documents/${name}`, size_bytes: 10, modified_at: 0, sync_state: "local_pending" };
}

/** The text the page shows, with no bidirectional control character left in it. */
function shownText(element: Element | null): string {
  const text = element?.textContent ?? "";
  expect(text).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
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
    const names = ["Plan.odt", "\u05d3\u05d5\u05d7 2025.odt", "\u062a\u0642\u0631\u064a\u0631.ods", "a\u200fb.odt", ""];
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
    render(h(FilesView, { snapshot, desktop: noDesktop }), root);
    expect(shownText(root.querySelector(".folder-row strong"))).toBe("Shared[U+2067]");
    expect(shownText(root.querySelector(".folder-row small"))).toBe("/home/[U+202E]ana/Shared");
    render(h(SyncView, { snapshot }), root);
    expect(shownText(root.querySelector(".sync-row strong"))).toBe("Upload evil[U+202E]txt.pdf");
    expect(shownText(root.querySelector(".sync-row small"))).toBe("From [U+2066]x[U+2069]");
    expect(root.querySelector(".sync-row > span")?.textContent).toBe("queued");
  });
});
