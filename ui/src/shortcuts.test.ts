// The keyboard shortcuts: which key presses call which action, in and out of text fields, and
// the mounted interface driven by them (views, fields, the "Keyboard shortcuts" dialog).
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { type KeyPress, shortcutFor, shortcuts } from "./shortcuts";
import { FakeNative, FakePortal, storedSession } from "./testing/fakes";
import { Page } from "./testing/page";

type Mods = Partial<Pick<KeyPress, "ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "isComposing" | "code">>;
const key = (name: string, mods: Mods = {}): KeyPress => ({
  key: name,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

/** The action a press calls, as text: "show:mail", "find", or null. */
function actionOf(pressed: KeyPress, target: EventTarget | null): string | null {
  const action = shortcutFor(pressed, target)?.action;
  if (!action) return null;
  return action.do === "show" ? `show:${action.view}` : action.do;
}

describe("which key press calls which shortcut", () => {
  const body = document.createElement("div");
  const button = document.createElement("button");
  const text = document.createElement("input");
  const checkbox = Object.assign(document.createElement("input"), { type: "checkbox" });
  const area = document.createElement("textarea");
  const select = document.createElement("select");
  const editable = document.createElement("div");
  editable.setAttribute("contenteditable", "true");
  const insideEditable = document.createElement("span");
  editable.append(insideEditable);

  test.each([
    // Outside text fields.
    ["Ctrl+F", key("f", { ctrlKey: true }), body, "find"],
    ["Ctrl+F with Caps Lock", key("F", { ctrlKey: true }), body, "find"],
    ["Ctrl+N", key("n", { ctrlKey: true }), button, "newDocument"],
    ["Ctrl+Shift+N", key("N", { ctrlKey: true, shiftKey: true }), body, "newMessage"],
    ["Ctrl+R", key("r", { ctrlKey: true }), body, "refresh"],
    ["F5", key("F5"), body, "refresh"],
    ["Shift+F5", key("F5", { shiftKey: true }), body, null],
    ["Ctrl+Shift+R", key("R", { ctrlKey: true, shiftKey: true }), body, null],
    ["Alt+1", key("1", { altKey: true }), body, "show:workspace"],
    ["Alt+2", key("2", { altKey: true }), button, "show:mail"],
    ["Alt+3", key("3", { altKey: true }), body, "show:files"],
    ["Alt+4", key("4", { altKey: true }), body, "show:office"],
    ["Alt+5", key("5", { altKey: true }), body, "show:sync"],
    ["Alt+6", key("6", { altKey: true }), body, "show:support"],
    ["Alt+7", key("7", { altKey: true }), body, "show:settings"],
    ["Alt+8", key("8", { altKey: true }), body, null],
    ["Alt+digit on a layout whose digit row gives other characters", key("\u00e9", { altKey: true, code: "Digit2" }), body, "show:mail"],
    ["Ctrl+Alt+2", key("2", { altKey: true, ctrlKey: true }), body, null],
    ["2 alone", key("2"), body, null],
    ["Ctrl+? (Shift+/ on a US layout)", key("?", { ctrlKey: true, shiftKey: true }), body, "shortcuts"],
    ["Ctrl+? without Shift", key("?", { ctrlKey: true }), body, "shortcuts"],
    ["F1", key("F1"), body, "shortcuts"],
    ["? alone", key("?", { shiftKey: true }), body, null],
    ["Ctrl+W", key("w", { ctrlKey: true }), body, "closeWindow"],
    ["Ctrl+Q", key("q", { ctrlKey: true }), body, "closeWindow"],
    ["Super+F", key("f", { metaKey: true }), body, null],
    ["Ctrl+Super+F", key("f", { metaKey: true, ctrlKey: true }), body, null],
    ["Escape is the focused control's own", key("Escape"), body, null],
    ["Alt+2 on a check box", key("2", { altKey: true }), checkbox, "show:mail"],
    ["no target", key("F1"), null, "shortcuts"],
    // In text fields only Find and closing the window act.
    ["Ctrl+F in a text field", key("f", { ctrlKey: true }), text, "find"],
    ["Ctrl+W in a text area", key("w", { ctrlKey: true }), area, "closeWindow"],
    ["Ctrl+Q in a selection", key("q", { ctrlKey: true }), select, "closeWindow"],
    ["Alt+2 in a text field", key("2", { altKey: true }), text, null],
    ["Ctrl+N in a text area", key("n", { ctrlKey: true }), area, null],
    ["Ctrl+Shift+N in a selection", key("N", { ctrlKey: true, shiftKey: true }), select, null],
    ["Ctrl+R in a text field", key("r", { ctrlKey: true }), text, null],
    ["F5 in a text field", key("F5"), text, null],
    ["F1 in a text field", key("F1"), text, null],
    ["Alt+1 in editable content", key("1", { altKey: true }), insideEditable, null],
    ["Ctrl+F in editable content", key("f", { ctrlKey: true }), editable, "find"],
    // Nothing while an input method composes text.
    ["Ctrl+F while composing", key("f", { ctrlKey: true, isComposing: true }), body, null],
    ["Alt+1 while composing", key("1", { altKey: true, isComposing: true }), body, null],
    ["Ctrl+W while composing", key("w", { ctrlKey: true, isComposing: true }), text, null],
  ])("%s", (_name, pressed, target, expected) => {
    expect(actionOf(pressed, target)).toBe(expected);
  });

  it("names each combination once", () => {
    const combinations = shortcuts.flatMap((shortcut) => shortcut.keys.map((keys) => keys.join("+")));
    expect(new Set(combinations).size).toBe(combinations.length);
  });
});

describe("the shortcuts in the interface", () => {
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

  async function started() {
    page.mount();
    await page.until(() => expect(page.notice()).toBe("Local workspace ready"));
  }

  /** Opens a view and waits for its heading to take the focus, as it does once drawn. */
  async function openView(view: string) {
    page.button(view).focus(); // the heading then takes the focus from the button, once drawn
    await page.open(view);
    await page.until(() => expect(document.activeElement?.tagName).toBe("H1"));
  }

  const dialog = () => page.root.querySelector<HTMLElement>('[role="dialog"]');
  const focusedName = () => {
    const focused = document.activeElement;
    return focused?.getAttribute("aria-label") ?? focused?.textContent?.trim() ?? "";
  };

  it("Alt+3 shows the third view of the navigation, its heading focused", async () => {
    await started();
    page.press("3", { altKey: true, code: "Digit3" }, document.body);
    await page.until(() => expect(page.heading()).toBe("Files"));
    await page.until(() => expect(document.activeElement?.tagName).toBe("H1"));
    expect(page.root.querySelector("nav button[aria-current=page]")?.textContent).toBe("Files");
  });

  it("Alt+2 typed in a text field stays there", async () => {
    await started();
    await openView("Office");
    const name = page.control("File name");
    name.focus();
    const event = page.press("2", { altKey: true, code: "Digit2" });
    expect(event.defaultPrevented).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(page.heading()).toBe("Office");
    expect(document.activeElement).toBe(name);
  });

  it("Ctrl+N shows Office with its file name field focused and selected", async () => {
    await started();
    const event = page.press("n", { ctrlKey: true }, document.body);
    expect(event.defaultPrevented).toBe(true);
    await page.until(() => expect(page.heading()).toBe("Office"));
    const name = page.control("File name") as HTMLInputElement;
    await page.until(() => expect(document.activeElement).toBe(name));
    expect([name.selectionStart, name.selectionEnd]).toEqual([0, name.value.length]);
    // Again from the Office view itself.
    page.button("Office").focus();
    page.press("n", { ctrlKey: true });
    expect(document.activeElement).toBe(name);
  });

  it("Ctrl+F focuses the Find field of the view shown; none in a view without one", async () => {
    await started();
    await openView("Sync");
    page.press("f", { ctrlKey: true });
    expect(document.activeElement).toBe(page.findField());
    expect(page.findField().placeholder).toBe("Find in Sync");
    await openView("Support");
    expect(page.press("f", { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it("Ctrl+Shift+N starts a fresh message when the form holds nothing typed, and keeps one being written", async () => {
    await started();
    page.press("N", { ctrlKey: true, shiftKey: true }, document.body);
    await page.until(() => expect(page.heading()).toBe("Mail"));
    await page.until(() => expect(document.activeElement).toBe(page.control("To")));
    expect([page.control("To").value, page.control("Subject").value, page.control("Message").value]).toEqual(["", "", ""]);

    await page.type("Subject", "Half written");
    await openView("Files");
    page.press("N", { ctrlKey: true, shiftKey: true });
    await page.until(() => expect(page.heading()).toBe("Mail"));
    await page.until(() => expect(document.activeElement).toBe(page.control("To")));
    expect(page.control("Subject").value).toBe("Half written");
  });

  it("Ctrl+R and F5 refresh the workspace", async () => {
    await started();
    native.calls = [];
    page.press("r", { ctrlKey: true }, document.body);
    await page.until(() => expect(page.notice()).toBe("Workspace refreshed"));
    expect(native.commands()).toContain("get_workspace_snapshot");
    native.calls = [];
    page.press("F5", {}, document.body);
    await page.until(() => expect(native.commands()).toContain("get_workspace_snapshot"));
  });

  for (const [name, init] of [
    ["F1", { key: "F1" }],
    ["Ctrl+?", { key: "?", ctrlKey: true, shiftKey: true }],
  ] as const) {
    it(`${name} opens the "Keyboard shortcuts" dialog, which lists them all, keeps the focus and gives it back`, async () => {
      await started();
      await openView("Files");
      const opener = page.button("Mail");
      opener.focus();
      page.press(init.key, init);
      await page.until(() => expect(dialog()).not.toBeNull());
      const shown = dialog()!;
      expect(shown.getAttribute("aria-modal")).toBe("true");
      const heading = document.getElementById(shown.getAttribute("aria-labelledby")!);
      expect(heading?.textContent).toBe("Keyboard shortcuts");
      expect(shown.contains(heading)).toBe(true);
      expect(focusedName()).toBe("Close");
      const rows = [...shown.querySelectorAll(".shortcut-row")].map((row) => [row.querySelector("dt")!.textContent, row.querySelector("dd")!.textContent]);
      expect(rows).toEqual([
        ["Ctrl+F", "Find in the current view"],
        ["Ctrl+N", "New document"],
        ["Ctrl+Shift+N", "New message"],
        ["Ctrl+R or F5", "Refresh the workspace"],
        ["Ctrl+Z", "Undo the last move to the Trash or queued message, while its Undo shows"],
        ["Alt+1", "Show Workspace"],
        ["Alt+2", "Show Mail"],
        ["Alt+3", "Show Files"],
        ["Alt+4", "Show Office"],
        ["Alt+5", "Show Sync"],
        ["Alt+6", "Show Support"],
        ["Alt+7", "Show Settings"],
        ["Ctrl+? or F1", "Show the keyboard shortcuts"],
        ["Ctrl+W or Ctrl+Q", "Close the window"],
        ["Escape", "Empty the Find field; close this dialog; dismiss the Undo"],
        ["Ctrl+Enter", "Send a form from its message text"],
      ]);
      // The page behind cannot be reached.
      expect(page.root.querySelector("main")!.hasAttribute("inert")).toBe(true);
      expect(page.root.querySelector("aside")!.hasAttribute("inert")).toBe(true);

      // Tab and Shift+Tab stay inside; so does a focus moved out by other means.
      expect(page.press("Tab").defaultPrevented).toBe(true);
      expect(focusedName()).toBe("Close");
      expect(page.press("Tab", { shiftKey: true }).defaultPrevented).toBe(true);
      expect(focusedName()).toBe("Close");
      page.findField().focus();
      expect(focusedName()).toBe("Close");
      // Shortcuts wait while it is open.
      page.press("3", { altKey: true });
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(page.heading()).toBe("Files");

      page.press("Escape");
      await page.until(() => expect(dialog()).toBeNull());
      await page.until(() => expect(document.activeElement).toBe(opener));
      expect(page.root.querySelector("main")!.hasAttribute("inert")).toBe(false);
    });
  }

  it("the Close button closes the dialog and the focus returns to the field it was in", async () => {
    await started();
    await openView("Files");
    page.findField().focus();
    // F1 in a text field is typed there; from the heading it opens the dialog.
    page.press("F1");
    expect(dialog()).toBeNull();
    const heading = page.root.querySelector<HTMLElement>("h1")!;
    heading.focus();
    page.press("F1");
    await page.until(() => expect(dialog()).not.toBeNull());
    page.button("Close").click();
    await page.until(() => expect(dialog()).toBeNull());
    await page.until(() => expect(document.activeElement).toBe(heading));
  });

  it("Ctrl+W and Ctrl+Q close the window, from a text field and with the dialog open too", async () => {
    const close = vi.spyOn(window, "close").mockImplementation(() => {});
    await started();
    await openView("Office");
    page.control("File name").focus();
    expect(page.press("w", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    page.root.querySelector<HTMLElement>("h1")!.focus();
    page.press("F1");
    await page.until(() => expect(dialog()).not.toBeNull());
    page.press("q", { ctrlKey: true });
    expect(close).toHaveBeenCalledTimes(2);
    // Not while an input method composes text.
    page.press("w", { ctrlKey: true, isComposing: true });
    expect(close).toHaveBeenCalledTimes(2);
  });

  it("on the sign-in screen only closing the window acts", async () => {
    const close = vi.spyOn(window, "close").mockImplementation(() => {});
    native.session = null;
    page.mount();
    await page.until(() => expect(page.root.querySelector("form")).not.toBeNull());
    expect(page.press("F1", {}, document.body).defaultPrevented).toBe(false);
    expect(page.press("3", { altKey: true }, document.body).defaultPrevented).toBe(false);
    expect(dialog()).toBeNull();
    page.press("w", { ctrlKey: true }, document.body);
    expect(close).toHaveBeenCalledTimes(1);
  });
});
