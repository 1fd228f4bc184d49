// Names as people write them, drawn by the rule of nameText.ts: isolated from the text around
// them, with the characters that could make one name look like another drawn as visible marks.
import { characterName, controlMark, hasMarked, markedCharacters } from "./nameText";

export { controlMark, nameText } from "./nameText";

/** A name from disk or from the cloud portal, isolated, its marked characters shown as marks. */
export function Name({ text }: { text: string }) {
  if (!hasMarked(text)) return <bdi>{text}</bdi>;
  return (
    <bdi>
      {text.split(markedCharacters).map((part, i) =>
        i % 2 ? (
          <span class="control-mark" title={characterName(part)}>
            {controlMark(part)}
          </span>
        ) : (
          part
        ),
      )}
    </bdi>
  );
}
