// The native side's command bridge, injected into the page by the desktop shell.

export type CommandName =
  | "initialize_workspace"
  | "get_workspace_snapshot"
  | "create_office_document"
  | "queue_outbox_message"
  | "get_device_identity"
  | "load_cloud_session"
  | "save_cloud_session"
  | "clear_cloud_session"
  | "open_workspace_file"
  | "show_in_file_manager";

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
 * command's error text, unchanged.
 */
export function invokeCommand<T>(command: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.mirovaneBridge;
  if (!bridge) {
    return Promise.reject("The native command bridge is not available");
  }
  return bridge.invoke(command, args) as Promise<T>;
}
