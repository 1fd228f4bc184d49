// The logs the fixture servers write, one JSON object a line.
import fs from "node:fs";

/** Every entry of the log `file` so far, in order (none when there is no file yet); a last line still being written is left out. */
export function readJsonLines(file) {
  if (!fs.existsSync(file)) return [];
  const text = fs.readFileSync(file, "utf8");
  return text
    .slice(0, text.lastIndexOf("\n") + 1)
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}
