// Names as people write them, drawn by the rule of nameText.ts: isolated from the text around
// them, with the characters that could make one name look like another drawn as visible marks.
// An address may wrap after its "@" and its dots, as well as where its words end.
import type { ComponentChildren } from "preact";
import { characterName, controlMark, hasMarked, markedCharacters } from "./nameText";

export { controlMark, nameText } from "./nameText";

/** A piece of a name as text, with a break opportunity after each "@" and "." when it is part of an address. */
function breakable(text: string, address: boolean): ComponentChildren {
  if (!address) return text;
  return text.split(/(?<=[@.])/).map((piece, i) => (i === 0 ? piece : [<wbr />, piece]));
}

/** A name from disk or from the cloud portal, isolated, its marked characters shown as marks. */
export function Name({ text }: { text: string }) {
  const address = text.includes("@");
  if (!hasMarked(text)) return <bdi>{breakable(text, address)}</bdi>;
  return (
    <bdi>
      {text.split(markedCharacters).map((part, i) =>
        i % 2 ? (
          <span class="control-mark" title={characterName(part)}>
            {controlMark(part)}
          </span>
        ) : (
          breakable(part, address)
        ),
      )}
    </bdi>
  );
}
