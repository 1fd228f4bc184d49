// Names as people write them: isolated from the text around them, with the bidirectional
// controls that could reorder what is shown drawn as visible marks.

// Embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069): "evil\u202Etxt.pdf"
// would otherwise show as if it ended in ".txt".
const bidiControl = /[\u202A-\u202E\u2066-\u2069]/;
const bidiControls = /([\u202A-\u202E\u2066-\u2069])/;

const controlNames: Record<string, string> = {
  "\u202A": "LEFT-TO-RIGHT EMBEDDING",
  "\u202B": "RIGHT-TO-LEFT EMBEDDING",
  "\u202C": "POP DIRECTIONAL FORMATTING",
  "\u202D": "LEFT-TO-RIGHT OVERRIDE",
  "\u202E": "RIGHT-TO-LEFT OVERRIDE",
  "\u2066": "LEFT-TO-RIGHT ISOLATE",
  "\u2067": "RIGHT-TO-LEFT ISOLATE",
  "\u2068": "FIRST STRONG ISOLATE",
  "\u2069": "POP DIRECTIONAL ISOLATE",
};

/** The mark shown in place of a bidirectional control character, as "[U+202E]". */
export function controlMark(control: string): string {
  return `[U+${control.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}]`;
}

/** A name, isolated from the text around it, its bidirectional controls shown as marks. */
export function Name({ text }: { text: string }) {
  if (!bidiControl.test(text)) return <bdi>{text}</bdi>;
  return (
    <bdi>
      {text.split(bidiControls).map((part, i) =>
        i % 2 ? (
          <span class="control-mark" title={controlNames[part]}>
            {controlMark(part)}
          </span>
        ) : (
          part
        ),
      )}
    </bdi>
  );
}
