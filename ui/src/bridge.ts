// The native side's command bridge, injected into the page by the desktop shell.

import type {
  CloudSession,
  DeliverySettings,
  DeliverySettingsInput,
  DeviceIdentity,
  FileStorageInput,
  LocalDocument,
  MailMessage,
  MailServerInput,
  SyncJob,
  SyncJobRecord,
  WorkspaceSnapshot,
} from "./types";

/** The argument object of a command that takes none. */
export type NoArgs = Record<string, never>;

/**
 * The native commands: each one's argument object and result, one line each, in the order of
 * the native command table (a native test reads this block and holds the two to each other).
 */
export interface Commands {
  initialize_workspace: { args: NoArgs; result: WorkspaceSnapshot };
  get_workspace_snapshot: { args: NoArgs; result: WorkspaceSnapshot };
  create_office_document: { args: { kind: string; title: string }; result: LocalDocument };
  queue_outbox_message: { args: { to: string; subject: string; body: string }; result: SyncJob };
  get_device_identity: { args: NoArgs; result: DeviceIdentity };
  load_cloud_session: { args: NoArgs; result: CloudSession | null };
  save_cloud_session: { args: { session: CloudSession }; result: CloudSession };
  clear_cloud_session: { args: NoArgs; result: null };
  open_workspace_file: { args: { path: string }; result: null };
  show_in_file_manager: { args: { path: string }; result: null };
  get_delivery_settings: { args: NoArgs; result: DeliverySettings };
  save_delivery_settings: { args: { settings: DeliverySettingsInput }; result: DeliverySettings };
  check_delivery_settings: { args: { part: string }; result: string | null };
  start_sync: { args: NoArgs; result: null };
  retry_sync_job: { args: { id: string }; result: null };
  mark_sync_job_sent: { args: { id: string }; result: null };
  remove_sync_job: { args: { id: string }; result: null };
  list_sync_jobs: { args: NoArgs; result: SyncJobRecord[] };
  rename_workspace_file: { args: { path: string; name: string }; result: LocalDocument };
  trash_workspace_file: { args: { path: string }; result: string };
  restore_workspace_file: { args: { path: string }; result: null };
  list_mail_messages: { args: NoArgs; result: MailMessage[] };
  read_mail_message: { args: { path: string }; result: MailMessage };
  save_draft: { args: { path: string; to: string; subject: string; body: string }; result: MailMessage };
  queue_draft: { args: { path: string; to: string; subject: string; body: string }; result: SyncJob };
  unqueue_message: { args: { path: string }; result: MailMessage };
  discard_mail_message: { args: { path: string }; result: string };
}

/**
 * Arguments the page sends beyond those the table above requires. The bridge hands every key
 * to the native side, which reads those it knows and leaves the others alone: the check of a
 * delivery part gets the part as the form holds it (`settings`), so that nothing stored is
 * needed to try what was typed.
 */
export interface SentBeside {
  check_delivery_settings: { settings: MailServerInput | FileStorageInput };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"] & (C extends keyof SentBeside ? SentBeside[C] : unknown);
export type CommandResult<C extends CommandName> = Commands[C]["result"];

export interface MirovaneBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    mirovaneBridge?: MirovaneBridge;
  }
}

/**
 * Runs one native command. Resolves with the command's decoded result; rejects with the
 * command's error text, unchanged. A command without arguments is called with its name alone.
 */
export function invokeCommand<C extends CommandName>(
  command: C,
  ...args: CommandArgs<C> extends NoArgs ? [] : [CommandArgs<C>]
): Promise<CommandResult<C>> {
  const bridge = window.mirovaneBridge;
  if (!bridge) {
    return Promise.reject("The native command bridge is not available");
  }
  const [commandArgs = {}] = args as [Record<string, unknown>?];
  return bridge.invoke(command, commandArgs) as Promise<CommandResult<C>>;
}
