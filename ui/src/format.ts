import type { IconName } from "./icons";

/** A byte count as the document rows show it. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const modifiedFormatter = new Intl.DateTimeFormat("en-PH", {
  month: "short",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** A modification time (seconds since the Unix epoch) in local time; "new" when there is none. */
export function formatModified(seconds: number | null | undefined): string {
  if (!seconds) return "new";
  return modifiedFormatter.format(new Date(seconds * 1000));
}

/** A document's sync state for display: its first underscore becomes a blank. */
export function documentSyncState(state: string): string {
  return state.replace("_", " ");
}

const mailboxIcons: Record<string, IconName> = {
  Inbox: "inbox",
  Sent: "send",
  Drafts: "pen-line",
  Archive: "archive",
  Trash: "archive",
  Outbox: "send",
};

export function mailboxIcon(name: string): IconName {
  return Object.prototype.hasOwnProperty.call(mailboxIcons, name) ? mailboxIcons[name] : "mail";
}

/** The file name of a workspace path (the last part after "/"). */
export const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
