// The rule for showing a name that came from disk or from the cloud portal, so that it cannot
// pass for another name: the characters that would make it look like one are shown as visible
// marks ("[U+202E]"), and the name is isolated from the text around it. `Name` (names.tsx)
// draws a name by this rule; `nameText` gives it as plain text, for the places that must be
// text (the status notice, `aria-label` and `title` attributes).
//
// Marked:
// - bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069):
//   "evil\u202Etxt.pdf" would otherwise show as if it ended in ".txt";
// - the directional marks LRM, RLM and ALM (U+200E, U+200F, U+061C), invisible, which move the
//   characters around them;
// - zero-width characters (U+200B to U+200D, U+2060, U+FEFF): "Welcome\u200B.odt" would look
//   like "Welcome.odt";
// - control characters (U+0000 to U+001F, U+007F to U+009F), which show as nothing or a space.

const markedClass = "\\u0000-\\u001F\\u007F-\\u009F\\u061C\\u200B-\\u200F\\u202A-\\u202E\\u2060\\u2066-\\u2069\\uFEFF";
const marked = new RegExp(`[${markedClass}]`);
const everyMarked = new RegExp(`[${markedClass}]`, "g");
/** Splits a name into its text and its marked characters, these at the odd places. */
export const markedCharacters = new RegExp(`([${markedClass}])`);

// Letters written right to left (Hebrew, Arabic and the scripts near them, their presentation
// forms, and those beyond the BMP): a name holding one is isolated in plain text.
const rightToLeft = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFE]|[\uD802\uD803\uD83A\uD83B][\uDC00-\uDFFF]/;

const characterNames: Record<string, string> = {
  "\u061C": "ARABIC LETTER MARK",
  "\u200B": "ZERO WIDTH SPACE",
  "\u200C": "ZERO WIDTH NON-JOINER",
  "\u200D": "ZERO WIDTH JOINER",
  "\u200E": "LEFT-TO-RIGHT MARK",
  "\u200F": "RIGHT-TO-LEFT MARK",
  "\u202A": "LEFT-TO-RIGHT EMBEDDING",
  "\u202B": "RIGHT-TO-LEFT EMBEDDING",
  "\u202C": "POP DIRECTIONAL FORMATTING",
  "\u202D": "LEFT-TO-RIGHT OVERRIDE",
  "\u202E": "RIGHT-TO-LEFT OVERRIDE",
  "\u2060": "WORD JOINER",
  "\u2066": "LEFT-TO-RIGHT ISOLATE",
  "\u2067": "RIGHT-TO-LEFT ISOLATE",
  "\u2068": "FIRST STRONG ISOLATE",
  "\u2069": "POP DIRECTIONAL ISOLATE",
  "\uFEFF": "ZERO WIDTH NO-BREAK SPACE",
};

/** Whether `text` holds a character that is shown as a mark. */
export function hasMarked(text: string): boolean {
  return marked.test(text);
}

/** The mark shown in place of a marked character, as "[U+202E]". */
export function controlMark(control: string): string {
  return `[U+${control.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}]`;
}

/** What a marked character is, for the mark's tooltip. */
export function characterName(control: string): string {
  return characterNames[control] ?? "CONTROL CHARACTER";
}

/**
 * A name as plain text: its marked characters replaced by their marks, and, when it holds
 * right-to-left letters, put between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE so that
 * the text around it keeps its order. A name without either is given unchanged.
 */
export function nameText(text: string): string {
  const shown = text.replace(everyMarked, controlMark);
  return rightToLeft.test(shown) ? `\u2068${shown}\u2069` : shown;
}
