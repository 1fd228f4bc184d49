// Handing workspace items to the desktop: the notices of opening and showing them.
import type { Notice } from "./announce";
import { invokeCommand } from "./bridge";
import { nameText } from "./nameText";
import { failureText } from "./portal";

export interface DesktopActions {
  /** Opens a document in the desktop's default application for its type. */
  openItem(name: string, path: string): Promise<void>;
  /** Shows a file or folder in the desktop's file manager. */
  showItem(name: string, path: string): Promise<void>;
}

export function desktopActions(tell: (notice: Notice) => void): DesktopActions {
  return {
    async openItem(name, path) {
      const shown = nameText(name);
      try {
        await invokeCommand("open_workspace_file", { path });
        tell({ text: `Opened ${shown}`, tone: "success" });
      } catch (failure) {
        tell({ text: `Could not open ${shown}: ${failureText(failure)}`, tone: "error" });
      }
    },
    async showItem(name, path) {
      const shown = nameText(name);
      try {
        await invokeCommand("show_in_file_manager", { path });
        tell({ text: `Showing ${shown} in the file manager`, tone: "success" });
      } catch (failure) {
        tell({ text: `Could not show ${shown}: ${failureText(failure)}`, tone: "error" });
      }
    },
  };
}
