// The documents slice: the workspace snapshot and the folder it comes from, and what the user
// does with documents (create, rename, move to the Trash and back). Which answer wins: snapshots
// are numbered as they are asked for, and one asked before the snapshot shown is dropped; a
// snapshot asked for after the folder was last reported gone ends that state.
import { invokeCommand } from "../bridge";
import {
  renamedText,
  renameFailedText,
  restoredText,
  restoreFailedText,
  trashedText,
  trashFailedText,
} from "../documents";
import { createLiveRefresh } from "../liveRefresh";
import { nameText } from "../nameText";
import { failureText } from "../portal";
import { type RefreshSteps, refreshAfterWrite, refreshSteps } from "../refresh";
import type { CloudSession, DocumentKind, LocalDocument, WorkspaceSnapshot } from "../types";
import { emptySnapshot } from "../workspace";
import { type Core, counting } from "./core";
import type { Notice } from "../announce";
import { error, success, warning } from "./notices";
import type { Parts } from "./parts";
import { showsOtherAccount } from "./session";

export const workspaceMissingText = "The workspace folder is gone. Make it again to go on working here.";
export const madeAgainText = "Workspace folder made again";
export const makeAgainFailedText = (failure: string) => `Could not make the workspace folder: ${failure}`;
export const watchIncompleteText =
  "Some workspace folders cannot be watched, so changes made outside the app may take a few seconds to appear (or use Refresh).";

export interface DocumentDraft {
  title: string;
  kind: DocumentKind;
}

export interface DocumentsState {
  snapshot: WorkspaceSnapshot;
  /** The number given to the last snapshot asked for. */
  asked: number;
  /** The number of the snapshot shown. */
  shown: number;
  /**
   * The desktop reported the workspace folder gone after the snapshot numbered here was asked
   * for; null while it is there. The user may make it again (the page never does so by itself).
   */
  missingAfter: number | null;
  /** Some workspace folders cannot be watched (the system's limit is reached); it lasts the run. */
  watchIncomplete: boolean;
  draft: DocumentDraft;
  creating: number;
  /** Refreshes under way: the refresh button's and those after a write. */
  refreshing: number;
  makingAgain: number;
  /** The documents whose rename or move is under way, by path. */
  busyPaths: readonly string[];
}

export const initialDocumentDraft: DocumentDraft = { title: "Untitled", kind: "document" };

export const initialDocuments: DocumentsState = {
  snapshot: emptySnapshot,
  asked: 0,
  shown: 0,
  missingAfter: null,
  watchIncomplete: false,
  draft: initialDocumentDraft,
  creating: 0,
  refreshing: 0,
  makingAgain: 0,
  busyPaths: [],
};

/** A write done: its text, with what the refresh after it could not do. */
export function written(text: string, problems: string): Notice {
  // The write succeeded whatever the refresh did: a warning, never a failure.
  return problems === "" ? success(text) : warning(`${text}${problems}`);
}

/** Marks `path` in the slice's busy paths until `work` settles; nothing when it already is. */
export async function onPath<K extends "documents" | "mail">(core: Core, slice: K, path: string, work: () => Promise<void>): Promise<void> {
  const busy = () => core.get()[slice].busyPaths;
  if (busy().includes(path)) return;
  core.update(slice, { busyPaths: [...busy(), path] } as unknown as Partial<ReturnType<Core["get"]>[K]>);
  try {
    await work();
  } finally {
    core.update(slice, { busyPaths: busy().filter((entry) => entry !== path) } as unknown as Partial<ReturnType<Core["get"]>[K]>);
  }
}

export interface DocumentsParts {
  /**
   * Takes a snapshot with `command` and shows it, unless one asked for later is shown already.
   * While the Mail view shows, the messages are listed again after it (unless `listAfter` is
   * false: the caller lists them itself).
   */
  takeSnapshot(command: "initialize_workspace" | "get_workspace_snapshot", listAfter?: boolean): Promise<WorkspaceSnapshot>;
  /** The refresh button's and the sign-in's: the account status (when online) and the snapshot; says how it went. */
  refreshWorkspace(current: CloudSession | null): Promise<void>;
  /** After a write: the status refresh and the snapshot, each whatever the other did; gives what went wrong, or "". */
  refreshAfterChange(current: CloudSession | null): Promise<string>;
  /** A fresh snapshot after a write, the account status left alone; gives what went wrong, or "". */
  snapshotAfterWrite(listAfter?: boolean): Promise<string>;
  /** Puts an item moved to the Trash back where it was. */
  restore(path: string, name: string, message: boolean): Promise<void>;
  /** Follows changes on disk once start-up has prepared the workspace. */
  enableLive(): void;
  workspaceChanged(): void;
  workspaceMissing(): void;
  makeWorkspaceAgain(): Promise<void>;
  watchIncomplete(): void;
  createDocument(): Promise<void>;
  renameDocument(document: LocalDocument, name: string): Promise<LocalDocument | null>;
  trashDocument(document: LocalDocument): Promise<boolean>;
}

export function createDocuments(core: Core, parts: Parts): DocumentsParts {
  const documents = () => core.get().documents;
  const update = (change: Partial<DocumentsState>) => core.update("documents", change);

  async function takeSnapshot(command: "initialize_workspace" | "get_workspace_snapshot", listAfter = true) {
    const number = documents().asked + 1;
    update({ asked: number });
    const snapshot = await invokeCommand(command);
    const { shown, missingAfter } = documents();
    if (number > shown) {
      const back = missingAfter !== null && number > missingAfter;
      update(back ? { snapshot, shown: number, missingAfter: null } : { snapshot, shown: number });
    }
    // A snapshot that carries the session read its token: the keyring answers.
    if (snapshot.cloud_session) parts.session.keyringAnswered();
    if (listAfter) parts.mail.listIfShown();
    return snapshot;
  }

  /** The refresh steps for the session in use: the account status only when online. */
  function stepsFor(current: CloudSession | null): RefreshSteps {
    let stored: CloudSession | null = null;
    let taken: WorkspaceSnapshot | null = null;
    return {
      accountStatus:
        current && core.get().session.online ? async () => void (stored = await parts.session.refreshAccountStatus(current)) : null,
      snapshot: async () => {
        taken = await takeSnapshot("get_workspace_snapshot");
      },
      stale: () => stored !== null && taken !== null && showsOtherAccount(taken, stored),
    };
  }

  function snapshotAfterWrite(listAfter = true): Promise<string> {
    return counting(core, "documents", "refreshing", () =>
      refreshAfterWrite({ accountStatus: null, snapshot: async () => void (await takeSnapshot("get_workspace_snapshot", listAfter)) }),
    );
  }

  function refreshAfterChange(current: CloudSession | null): Promise<string> {
    return counting(core, "documents", "refreshing", () => refreshAfterWrite(stepsFor(current)));
  }

  // Changes on disk show without a click, once start-up has prepared the workspace; the notice
  // stays as it is.
  const live = createLiveRefresh(async () => {
    await takeSnapshot("get_workspace_snapshot");
  });

  return {
    takeSnapshot,

    async refreshWorkspace(current) {
      await counting(core, "documents", "refreshing", async () => {
        const [failed] = await refreshSteps(stepsFor(current));
        parts.notices.tell(failed ? error(`Could not refresh workspace: ${failureText(failed[1])}`) : success("Workspace refreshed"));
      });
    },

    refreshAfterChange,

    snapshotAfterWrite,

    async restore(path, name, message) {
      try {
        await invokeCommand("restore_workspace_file", { path });
      } catch (failure) {
        parts.notices.tell(error(restoreFailedText(name, failureText(failure))));
        return;
      }
      const restored = parts.notices.happening();
      const problems = message ? await parts.mail.mailAfterWrite() : await snapshotAfterWrite();
      parts.notices.tellFor(restored, written(restoredText(name), problems));
    },

    enableLive: () => live.enable(),

    /** The workspace changed on disk: fetch a fresh snapshot (after start-up, never two at a time). */
    workspaceChanged: () => live.request(),

    /**
     * The desktop reports the workspace folder gone: said while it lasts, and the user may make
     * it again. Changes on disk and the user's commands go on as before; the first snapshot
     * asked for after this ends the state.
     */
    workspaceMissing() {
      update({ missingAfter: documents().asked });
    },

    /** The "Make it again" button: makes the workspace folder again and shows it. */
    async makeWorkspaceAgain() {
      if (documents().makingAgain > 0) return;
      await counting(core, "documents", "makingAgain", async () => {
        try {
          await takeSnapshot("initialize_workspace");
          parts.notices.tell(success(madeAgainText));
        } catch (failure) {
          parts.notices.tell(error(makeAgainFailedText(failureText(failure))));
        }
      });
    },

    watchIncomplete() {
      if (!documents().watchIncomplete) update({ watchIncomplete: true });
    },

    async createDocument() {
      const { title, kind } = documents().draft;
      const current = core.get().session.current;
      try {
        await counting(core, "documents", "creating", () => invokeCommand("create_office_document", { kind, title }));
      } catch (failure) {
        parts.notices.tell(error(`Could not create document: ${failureText(failure)}`));
        return;
      }
      const created = parts.notices.happening();
      const problems = await refreshAfterChange(current);
      parts.notices.tellFor(created, written(`${title === "" ? "Document" : nameText(title)} created locally`, problems));
    },

    /** Renames a document within its folder; gives the renamed document, or null when refused. */
    async renameDocument(document, name) {
      let renamed: LocalDocument | null = null;
      await onPath(core, "documents", document.path, async () => {
        try {
          renamed = await invokeCommand("rename_workspace_file", { path: document.path, name });
        } catch (failure) {
          parts.notices.tell(error(renameFailedText(document.name, failureText(failure))));
          return;
        }
        const done = parts.notices.happening();
        const problems = await snapshotAfterWrite();
        parts.notices.tellFor(done, written(renamedText(document.name, renamed.name), problems));
      });
      return renamed;
    },

    /** "Move to Trash" on a document, with an Undo; gives whether it was moved. */
    async trashDocument(document) {
      let moved = false;
      await onPath(core, "documents", document.path, async () => {
        let trashed: string;
        try {
          trashed = await invokeCommand("trash_workspace_file", { path: document.path });
        } catch (failure) {
          parts.notices.tell(error(trashFailedText(document.name, failureText(failure))));
          return;
        }
        moved = true;
        const done = parts.notices.happening();
        const problems = await snapshotAfterWrite();
        parts.notices.tellFor(done, written(trashedText(document.name), problems));
        parts.notices.offerUndo(trashedText(document.name), { kind: "trash", path: trashed, name: document.name, message: false });
      });
      return moved;
    },
  };
}
