import type { IconName } from "./icons";
import { jobDone } from "./sync";
import type { ViewKey, WorkspaceSnapshot } from "./types";

/** Shown until the first real snapshot arrives. */
export const emptySnapshot: WorkspaceSnapshot = {
  root_dir: "Mirovane Offline Workspace",
  folders: [],
  documents: [],
  mailboxes: [],
  sync_queue: [],
  status: {
    initialized: false,
    encryption_status: "waiting",
    identity_status: "waiting",
    office_adapter: "waiting",
    mail_adapter: "waiting",
    sync_adapter: "waiting",
  },
};

export interface NavigationItem {
  key: ViewKey;
  label: string;
  icon: IconName;
}

export const navigationItems: readonly NavigationItem[] = [
  { key: "workspace", label: "Workspace", icon: "monitor-check" },
  { key: "mail", label: "Mail", icon: "mail" },
  { key: "files", label: "Files", icon: "folder-open" },
  { key: "office", label: "Office", icon: "file-text" },
  { key: "sync", label: "Sync", icon: "refresh-ccw" },
  { key: "support", label: "Support", icon: "message-square-text" },
  { key: "settings", label: "Settings", icon: "settings" },
];

export function viewLabel(key: string): string {
  return navigationItems.find((item) => item.key === key)?.label ?? "Workspace";
}

export interface Totals {
  folders: number;
  documents: number;
  mail: number;
  /** Sync jobs not yet done: neither sent nor uploaded. */
  queued: number;
}

export function totals(snapshot: WorkspaceSnapshot): Totals {
  return {
    folders: snapshot.folders.length,
    documents: snapshot.documents.length,
    mail: snapshot.mailboxes.reduce((sum, mailbox) => sum + mailbox.count, 0),
    queued: snapshot.sync_queue.reduce((sum, job) => (jobDone(job) ? sum : sum + 1), 0),
  };
}
