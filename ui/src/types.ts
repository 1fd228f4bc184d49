// Records as they cross the command bridge. Keys keep the native side's spelling.

export interface WorkspaceFolder {
  name: string;
  path: string;
  item_count: number;
}

export interface LocalDocument {
  name: string;
  kind: string;
  path: string;
  size_bytes: number;
  modified_at?: number | null;
  sync_state: string;
}

export interface MailboxSummary {
  name: string;
  count: number;
  unread: number;
  sync_state: string;
}

export interface WorkspaceStatus {
  initialized: boolean;
  encryption_status: string;
  identity_status: string;
  office_adapter: string;
  mail_adapter: string;
  sync_adapter: string;
}

export interface SyncJob {
  id: string;
  title: string;
  detail: string;
  state: string;
  [key: string]: unknown;
}

export interface MailAccount {
  address?: string;
  provider?: string;
  [key: string]: unknown;
}

export interface CloudSession {
  baseUrl: string;
  offlineToken: string;
  user: { email?: string; [key: string]: unknown };
  account: { mirovaneEmail?: string; [key: string]: unknown };
  device: unknown;
  mailAccounts: MailAccount[];
  services: unknown;
  savedAt: number;
}

export interface WorkspaceSnapshot {
  root_dir: string;
  folders: WorkspaceFolder[];
  documents: LocalDocument[];
  mailboxes: MailboxSummary[];
  sync_queue: SyncJob[];
  status: WorkspaceStatus;
  cloud_session?: CloudSession | null;
}

export interface DeviceIdentity {
  deviceId: string;
  deviceName: string;
  devicePublicKey: string;
}

export type ViewKey = "workspace" | "mail" | "files" | "office" | "sync" | "support" | "settings";
export type DocumentKind = "document" | "spreadsheet" | "presentation";
export type SupportType = "bug" | "feature" | "support";
export type SupportSeverity = "normal" | "low" | "high" | "critical";
