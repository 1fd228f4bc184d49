import { describe, expect, test, vi } from "vitest";
import { submitOnEnter, submitsForm } from "./keyboard";

const key = (name: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "isComposing", boolean>> = {}) => ({
  key: name,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("Enter submits from any field", () => {
  const select = document.createElement("select");
  const area = document.createElement("textarea");
  const input = document.createElement("input");
  test.each([
    ["Enter in a selection", key("Enter"), select, true],
    ["Ctrl+Enter in a selection", key("Enter", { ctrlKey: true }), select, false],
    ["Enter in a text area starts a line", key("Enter"), area, false],
    ["Ctrl+Enter in a text area", key("Enter", { ctrlKey: true }), area, true],
    ["Shift+Ctrl+Enter in a text area", key("Enter", { ctrlKey: true, shiftKey: true }), area, false],
    ["Enter while composing", key("Enter", { ctrlKey: true, isComposing: true }), area, false],
    ["Enter in a text input is the browser's own", key("Enter"), input, false],
    ["Space in a selection", key(" "), select, false],
    ["no target", key("Enter"), null, false],
  ])("%s", (_name, pressed, target, expected) => {
    expect(submitsForm(pressed, target)).toBe(expected);
  });

  test("the handler submits through the form's constraint checks, and not while the button is disabled", () => {
    document.body.innerHTML = `<form><textarea required></textarea><button type="submit">Send</button></form>`;
    const form = document.querySelector("form")!;
    const area = document.querySelector("textarea")!;
    const onSubmit = vi.fn((event: Event) => event.preventDefault());
    form.addEventListener("submit", onSubmit);
    form.addEventListener("keydown", (event) => submitOnEnter(event as KeyboardEvent));
    const press = () => area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true }));

    press();
    expect(onSubmit).not.toHaveBeenCalled(); // the required text area is empty
    area.value = "filled";
    press();
    expect(onSubmit).toHaveBeenCalledTimes(1);
    document.querySelector("button")!.disabled = true;
    press();
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});
