// Handing workspace items to the desktop: the status texts of opening and showing them.
import { invokeCommand } from "./bridge";
import { failureText } from "./portal";

export interface DesktopActions {
  /** Opens a document in the desktop's default application for its type. */
  openItem(name: string, path: string): Promise<void>;
  /** Shows a file or folder in the desktop's file manager. */
  showItem(name: string, path: string): Promise<void>;
}

export function desktopActions(setStatusMessage: (text: string) => void): DesktopActions {
  return {
    async openItem(name, path) {
      try {
        await invokeCommand("open_workspace_file", { path });
        setStatusMessage(`Opened ${name}`);
      } catch (failure) {
        setStatusMessage(`Could not open ${name}: ${failureText(failure)}`);
      }
    },
    async showItem(name, path) {
      try {
        await invokeCommand("show_in_file_manager", { path });
        setStatusMessage(`Showing ${name} in the file manager`);
      } catch (failure) {
        setStatusMessage(`Could not show ${name}: ${failureText(failure)}`);
      }
    },
  };
}
