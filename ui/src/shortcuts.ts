// The keyboard shortcuts, GNOME's where GNOME has one: one table that both the key handler and
// the "Keyboard shortcuts" dialog read, so the dialog lists exactly what the keys do.
import type { ViewKey } from "./types";
import { navigationItems } from "./workspace";

/** A key press as the matcher reads it (a KeyboardEvent has all of it). */
export interface KeyPress {
  key: string;
  /** The physical key, for digits on layouts that give another character without Shift. */
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

export type ShortcutAction =
  | { do: "find" }
  | { do: "newDocument" }
  | { do: "newMessage" }
  | { do: "refresh" }
  | { do: "undo" }
  | { do: "show"; view: ViewKey }
  | { do: "shortcuts" }
  /** The page's window.close(): the shell closes the window and the app ends. */
  | { do: "closeWindow" };

export interface Shortcut {
  /** The keys as the dialog shows them, each combination a list of key names. */
  keys: string[][];
  description: string;
  action: ShortcutAction;
  /** Whether it acts while the focus is in a text field too. */
  inFields: boolean;
  matches: (key: KeyPress) => boolean;
}

type Modifiers = { ctrl?: boolean; alt?: boolean; shift?: boolean | "any" };

/** The key `name` (compared without case) with exactly the modifiers given. */
function chord(name: string, { ctrl = false, alt = false, shift = false }: Modifiers = {}) {
  return (key: KeyPress) =>
    key.key.toLowerCase() === name.toLowerCase() &&
    key.ctrlKey === ctrl &&
    key.altKey === alt &&
    (shift === "any" || key.shiftKey === shift) &&
    !key.metaKey;
}

/** Alt and the digit `digit` of the main row, whatever character the layout puts on it. */
function altDigit(digit: number) {
  return (key: KeyPress) =>
    (key.key === String(digit) || key.code === `Digit${digit}`) && key.altKey && !key.ctrlKey && !key.shiftKey && !key.metaKey;
}

export const shortcuts: readonly Shortcut[] = [
  {
    keys: [["Ctrl", "F"]],
    description: "Find in the current view",
    action: { do: "find" },
    inFields: true,
    matches: chord("f", { ctrl: true }),
  },
  {
    keys: [["Ctrl", "N"]],
    description: "New document",
    action: { do: "newDocument" },
    inFields: false,
    matches: chord("n", { ctrl: true }),
  },
  {
    keys: [["Ctrl", "Shift", "N"]],
    description: "New message",
    action: { do: "newMessage" },
    inFields: false,
    matches: chord("n", { ctrl: true, shift: true }),
  },
  {
    keys: [["Ctrl", "R"], ["F5"]],
    description: "Refresh the workspace",
    action: { do: "refresh" },
    inFields: false,
    matches: (key) => chord("r", { ctrl: true })(key) || chord("F5")(key),
  },
  {
    keys: [["Ctrl", "Z"]],
    description: "Undo the last move to the Trash or queued message, while its Undo shows",
    action: { do: "undo" },
    inFields: false,
    matches: chord("z", { ctrl: true }),
  },
  ...navigationItems.map(
    (item, index): Shortcut => ({
      keys: [["Alt", String(index + 1)]],
      description: `Show ${item.label}`,
      action: { do: "show", view: item.key },
      inFields: false,
      matches: altDigit(index + 1),
    }),
  ),
  {
    keys: [["Ctrl", "?"], ["F1"]],
    description: "Show the keyboard shortcuts",
    action: { do: "shortcuts" },
    inFields: false,
    // "?" comes with Shift on most layouts, so Shift is not asked about.
    matches: (key) => chord("?", { ctrl: true, shift: "any" })(key) || chord("F1")(key),
  },
  {
    keys: [["Ctrl", "W"], ["Ctrl", "Q"]],
    description: "Close the window",
    action: { do: "closeWindow" },
    inFields: true,
    matches: (key) => chord("w", { ctrl: true })(key) || chord("q", { ctrl: true })(key),
  },
];

/** Whether `target` takes typed text: a text field, a selection, or editable content. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return !["button", "checkbox", "radio", "reset", "submit", "image", "range", "color"].includes(target.type);
  return target.isContentEditable || target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/**
 * The shortcut a key press in `target` calls, or null: none while composing text with an input
 * method, and in a text field only those that act there (Find, closing the window).
 */
export function shortcutFor(key: KeyPress, target: EventTarget | null): Shortcut | null {
  if (key.isComposing) return null;
  const typing = isTypingTarget(target);
  return shortcuts.find((shortcut) => (shortcut.inFields || !typing) && shortcut.matches(key)) ?? null;
}

/** A combination as it is read out and shown: "Ctrl+Shift+N". */
export const keysText = (keys: readonly string[]) => keys.join("+");

/** Keys that act where the focus is, handled there, listed in the dialog beside the table. */
export const localKeys: readonly { keys: string[][]; description: string }[] = [
  { keys: [["Escape"]], description: "Empty the Find field; close this dialog; dismiss the Undo" },
  { keys: [["Ctrl", "Enter"]], description: "Send a form from its message text" },
];

/** Whether a key press dismisses the Undo while it is offered: Escape alone, not while composing text. */
export function dismissesUndo(key: KeyPress): boolean {
  return key.key === "Escape" && !key.isComposing && !key.ctrlKey && !key.altKey && !key.shiftKey && !key.metaKey;
}
