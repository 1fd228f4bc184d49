// Renaming documents and moving them to the Trash, as the page tells it: the texts of the
// notices and the accessible names of the rows' buttons, each name shown by the rule for names.
import { nameText } from "./nameText";

/**
 * A file name without its extension, as the rename field starts: "Plan v2.odt" gives "Plan v2".
 * A name whose only dot leads it (".profile") or ends it has no extension.
 */
export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}

export const renameLabel = (name: string) => `Rename ${nameText(name)}`;
export const trashLabel = (name: string) => `Move ${nameText(name)} to Trash`;
export const newNameLabel = (name: string) => `New name for ${nameText(name)}`;

export const renamedText = (from: string, to: string) => `Renamed ${nameText(from)} to ${nameText(to)}`;
export const renameFailedText = (name: string, failure: string) => `Could not rename ${nameText(name)}: ${failure}`;
export const trashedText = (name: string) => `${nameText(name)} moved to the Trash`;
export const trashFailedText = (name: string, failure: string) => `Could not move ${nameText(name)} to the Trash: ${failure}`;
export const restoredText = (name: string) => `${nameText(name)} is back`;
export const restoreFailedText = (name: string, failure: string) => `Could not put ${nameText(name)} back: ${failure}`;
