// Finding rows in the long lists (Files, Office, Sync, Mail): a row is shown when its texts hold
// every word typed, whatever the case and the accents. Each row's texts are folded once per
// list (a snapshot's rows, the messages as listed), not on every key press: a list of 10,000
// rows is narrowed by plain substring tests.
import type { LocalDocument, MailMessage, SyncJob } from "./types";

/** The views with a Find field, each keeping its own text. */
export type FindView = "files" | "office" | "sync" | "mail";

export const findViews: readonly FindView[] = ["files", "office", "sync", "mail"];

/** The Find field's placeholder in a view, named as the navigation names it. */
export const findPlaceholder = (viewName: string) => `Find in ${viewName}`;

/** What a narrowed list says when no row holds the words typed. */
export const noMatchesText = (text: string) => `No matches for \u201c${text.trim()}\u201d`;

const marks = /\p{M}/gu;

/** A text as it is compared: decomposed (NFD), its combining marks dropped, lower-cased. */
export function fold(text: string): string {
  return text.normalize("NFD").replace(marks, "").toLowerCase();
}

/** The words of a Find text, folded; none for a text of blanks. */
export function findWords(text: string): string[] {
  return fold(text)
    .split(/\s+/)
    .filter((word) => word !== "");
}

/** Whether a Find text narrows a list at all. */
export function isFinding(text: string): boolean {
  return findWords(text).length > 0;
}

/**
 * A finder for rows of one kind: `fields` gives the texts a row is found by. The folded text
 * of each row is kept for as long as its list (a snapshot's array) lives.
 */
export function createFinder<T>(fields: (row: T) => readonly string[]) {
  const folded = new WeakMap<readonly T[], string[]>();

  function textsOf(rows: readonly T[]): string[] {
    let texts = folded.get(rows);
    if (texts === undefined) {
      // Fields apart by a line break, which no word holds: a word never spans two fields.
      texts = rows.map((row) => fold(fields(row).join("\n")));
      folded.set(rows, texts);
    }
    return texts;
  }

  /** The rows that hold every word of `text`, in their order; the list itself when none is typed. */
  return function find(rows: readonly T[], text: string): readonly T[] {
    const words = findWords(text);
    if (words.length === 0) return rows;
    const texts = textsOf(rows);
    const found: T[] = [];
    for (let i = 0; i < rows.length; i++) {
      const haystack = texts[i];
      if (words.every((word) => haystack.includes(word))) found.push(rows[i]);
    }
    return found;
  };
}

/** Documents by their name. */
export const findDocuments = createFinder<LocalDocument>((document) => [document.name]);
/** Sync jobs by their title and detail. */
export const findJobs = createFinder<SyncJob>((job) => [job.title, job.detail]);
/** Messages by their subject, recipient and first line. */
export const findMessages = createFinder<MailMessage>((message) => [message.subject, message.to, message.preview]);
