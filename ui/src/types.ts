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

/** A message of Drafts or the Outbox, as the Mail view lists and edits it. */
export interface MailMessage {
  path: string;
  mailbox: "Drafts" | "Outbox";
  to: string;
  subject: string;
  /** The body's first line that is not empty, at most 120 characters. */
  preview: string;
  modified_at: number;
  /** "draft", or the state of the queued message's job ("queued", "sending", ...). */
  state: string;
  /** The whole body, when read one message at a time; empty in the list. */
  body: string;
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
  /** The latest outcome in words. */
  detail: string;
  /** One of `SyncJobState`; a state this page does not know is shown as it is. */
  state: string;
  [key: string]: unknown;
}

/**
 * A job's whole record, as `list_sync_jobs` and the "mirovane:sync-job" event give it: the six
 * keys of `SyncJob`, then what the sync keeps of it.
 */
export interface SyncJobRecord {
  id: string;
  kind: string;
  title: string;
  detail: string;
  created_at: number;
  state: string;
  /** How far the work got ("connecting", "recipients", "body_sent", "uploading"...); for a failed job, where it failed. */
  stage: string;
  attempts: number;
  /** When a retrying job is tried next (seconds since 1970); 0 for "now". */
  next_attempt_at: number;
  /** The last change of its state (seconds since 1970). */
  changed_at: number;
  /** Why it failed: "settings", "message", "file", "server", "workspace"; "" while it has not. */
  failure: string;
  /** The transfer library's or the server's own words for the last failure; "" when none. */
  failure_text: string;
  /** "done", "conflict_copy", or "" while it is not done. */
  result: string;
  message: string;
  sent_copy: string;
  sent_at: number;
  document: string;
  remote_name: string;
  /** The name the document went up as, when it ended as a conflict copy. */
  conflict_copy: string;
  uploaded_at: number;
}

/**
 * A job's states: a message waits ("queued"), is being handed to the mail server ("sending"),
 * was accepted ("sent"), will be tried again by itself ("retrying"), was refused ("failed"), or
 * was handed over without an answer, so it may or may not have gone ("unconfirmed"); a document
 * is being uploaded ("uploading") or was ("uploaded").
 */
export type SyncJobState = "queued" | "sending" | "sent" | "retrying" | "failed" | "unconfirmed" | "uploading" | "uploaded";

/** What a delivery pass did, as the desktop's "mirovane:sync-finished" event tells it. */
export interface SyncOutcome {
  sent: number;
  uploaded: number;
  failed: number;
  retrying: number;
  unconfirmed: number;
  /** Of the uploaded, those that went up as a conflict copy. */
  conflicts: number;
  /** The first failure's text; "" when nothing failed. */
  firstFailure: string;
  /** Why the pass stopped before its end (a job's state could not be stored); "" when it did not. */
  stopped: string;
}

/** How the connection to the mail server is secured: STARTTLS, TLS from the start, or not at all. */
export type MailSecurity = "starttls" | "tls" | "none";

/** The mail server messages are submitted to (SMTP submission), as stored; never its password. */
export interface MailServer {
  host: string;
  port: number;
  security: MailSecurity;
  username: string;
  /** The sender address; "" for the account's own. */
  from: string;
  /** A CA certificate file to trust for this server; "" for the system's. */
  caFile: string;
  passwordStored: boolean;
}

/** The WebDAV storage documents are uploaded to, as stored; never its password. */
export interface FileStorage {
  url: string;
  username: string;
  caFile: string;
  passwordStored: boolean;
}

/** Where queued work is delivered; a part that is not set up is null. */
export interface DeliverySettings {
  mail: MailServer | null;
  files: FileStorage | null;
}

/** A mail server to store; without `password` the stored password is kept. */
export interface MailServerInput {
  host: string;
  port: number;
  security: MailSecurity;
  username: string;
  from: string;
  caFile: string;
  password?: string;
}

/** A WebDAV storage to store; without `password` the stored password is kept. */
export interface FileStorageInput {
  url: string;
  username: string;
  caFile: string;
  password?: string;
}

/**
 * One part's values to check, as the form holds them (with a password when one was typed); an
 * empty object checks the part as stored. Nothing is stored by a check.
 */
export type DeliveryCheckInput = MailServerInput | FileStorageInput | Record<string, never>;

/** Delivery settings to store: a part left out is kept as stored, a null part removed. */
export interface DeliverySettingsInput {
  mail?: MailServerInput | null;
  files?: FileStorageInput | null;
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
