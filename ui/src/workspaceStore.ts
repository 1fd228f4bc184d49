// The workspace's state and what the user can do with it, apart from drawing: the snapshot, the
// session, the device identity, the status notice, the connection, the forms' drafts, the
// delivery settings and passes, and the actions that call the native commands and the cloud
// portal. Views read the state and call the actions; tests drive the store alone with the
// stand-in bridge and portal.
import type { Notice } from "./announce";
import { invokeCommand } from "./bridge";
import {
  checkFailedText,
  type DeliveryDraft,
  deliveryInput,
  type DeliveryPart,
  deliveryParts,
  deliverySavedText,
  emptyDeliveryDraft,
  loadFailedText,
  mailAcceptedText,
  mailRefusedText,
  partDiffers,
  partDraftFor,
  saveFailedText,
  storageAcceptedText,
  storageCheckFailedText,
  storageRefusedText,
} from "./delivery";
import {
  renamedText,
  renameFailedText,
  restoredText,
  restoreFailedText,
  trashedText,
  trashFailedText,
  undoMilliseconds,
} from "./documents";
import { type FindView, findViews } from "./find";
import { createLiveRefresh } from "./liveRefresh";
import {
  discardFailedText,
  draftSavedText,
  listFailedText,
  messageActions,
  messageName,
  openFailedText,
  saveDraftFailedText,
  takeBackFailedText,
  takenBackText,
} from "./messages";
import { nameText } from "./nameText";
import {
  buildSession,
  cloudUrlHint,
  failureText,
  parseCloudUrl,
  platformName,
  primaryMailAddress,
  requestAccountStatus,
  requestSignIn,
  requestSupportTicket,
  signInBody,
  ticketBody,
  ticketSubmittedText,
  type PortalAnswer,
  type SupportFields,
} from "./portal";
import { type RefreshSteps, refreshAfterWrite, refreshSteps } from "./refresh";
import { defaultPortalUrl, defaultRecipient } from "./settings";
import {
  markedSentText,
  markFailedText,
  outcomeNotice,
  readJobRecord,
  readOutcome,
  removedText,
  removeFailedText,
  retriedText,
  retryFailedText,
  startFailedText,
} from "./sync";
import type {
  CloudSession,
  DeliverySettings,
  DeviceIdentity,
  DocumentKind,
  LocalDocument,
  MailMessage,
  SyncJob,
  SyncJobRecord,
  ViewKey,
  WorkspaceSnapshot,
} from "./types";
import { emptySnapshot } from "./workspace";

export const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";
export const workspaceMissingText = "The workspace folder is gone. Make it again to go on working here.";
export const workspaceBackText = "The workspace folder is back";
export const madeAgainText = "Workspace folder made again";
export const makeAgainFailedText = (failure: string) => `Could not make the workspace folder: ${failure}`;
export const watchIncompleteText =
  "Some workspace folders cannot be watched, so changes made outside the app may take a few seconds to appear (or use Refresh).";
export const keyringNotAnsweringText = "The desktop keyring is not answering; the account stays as it was until it does.";

export interface SignInDraft {
  baseUrl: string;
  email: string;
  password: string;
}

export interface DocumentDraft {
  title: string;
  kind: DocumentKind;
}

export interface MailDraft {
  to: string;
  subject: string;
  body: string;
  /** The draft file the form edits; "" for a new message. */
  path: string;
}

export type SupportDraft = SupportFields;

/** The Delivery panel's parts: the mail server and the file storage. */
export type { DeliveryDraft } from "./delivery";

/** What the user is typing in each form; kept while other views are shown. */
export interface Drafts {
  signIn: SignInDraft;
  document: DocumentDraft;
  mail: MailDraft;
  support: SupportDraft;
  delivery: DeliveryDraft;
}

export type FormName = keyof Drafts;

/**
 * Work under way, by what started it; the refresh covers the button's and a write's, makeAgain
 * the making of a vanished workspace folder, delivery the saving and checking of the delivery
 * settings.
 */
export interface Busy {
  signIn: boolean;
  document: boolean;
  mail: boolean;
  support: boolean;
  refresh: boolean;
  makeAgain: boolean;
  delivery: boolean;
}

export interface WorkspaceState {
  snapshot: WorkspaceSnapshot;
  /** The session in use; null while signed out. */
  session: CloudSession | null;
  /** Null until it has been read. */
  deviceIdentity: DeviceIdentity | null;
  /** The device identity or the stored session could not be read: no sign-in is possible. */
  startFailed: boolean;
  notice: Notice;
  /**
   * The desktop reported the workspace folder gone, and no snapshot asked for since has been
   * taken: the user may make it again (the page never does so by itself).
   */
  workspaceMissing: boolean;
  /** Whether the desktop has a connection, as its online and offline events last said. */
  online: boolean;
  drafts: Drafts;
  /** The user changed the compose form's recipient since the app last filled it in. */
  recipientEdited: boolean;
  /** The delivery settings as stored; null until they have been read. */
  delivery: DeliverySettings | null;
  /** The user changed a part of the Delivery panel since it was last filled in from what is stored. */
  deliveryEdited: boolean;
  /** A delivery pass runs: from "Sync now" or the desktop's sync-started until sync-finished. */
  syncing: boolean;
  /** The sync jobs whose action (retry, mark as sent, remove) is under way, by id. */
  busyJobs: readonly string[];
  /** Each job's whole record as last listed or told by a pass, by id; the Sync view's times and causes. */
  jobRecords: Readonly<Record<string, SyncJobRecord>>;
  /** The documents and messages whose action (rename, trash, edit, discard) is under way, by path. */
  busyPaths: readonly string[];
  busy: Busy;
  /** The view shown. */
  view: ViewKey;
  /** What is typed in each view's Find field; kept while other views are shown. */
  find: Record<FindView, string>;
  /** The messages of Drafts and the Outbox as last listed; null until they have been. */
  messages: MailMessage[] | null;
  /** What the Undo beside the notice puts back, while it is offered. */
  undo: { name: string } | null;
}

/** Runs `run` after `milliseconds`; gives the call that cancels it. Tests give their own clock. */
export interface Scheduler {
  later(milliseconds: number, run: () => void): () => void;
}

export const timerScheduler: Scheduler = {
  later(milliseconds, run) {
    const timer = setTimeout(run, milliseconds);
    return () => clearTimeout(timer);
  },
};

export interface StoreOptions {
  scheduler?: Scheduler;
}

export const initialDrafts: Drafts = {
  signIn: { baseUrl: defaultPortalUrl, email: "", password: "" },
  document: { title: "Untitled", kind: "document" },
  mail: {
    to: defaultRecipient,
    subject: "Offline workspace update",
    body: "Prepared while offline in Mirovane Offline Workspace.",
    path: "",
  },
  support: {
    supportType: "bug",
    supportSeverity: "normal",
    supportTitle: "",
    supportDescription: "",
    supportSteps: "",
    supportExpected: "",
    supportActual: "",
  },
  delivery: emptyDeliveryDraft,
};

export function initialState(online: boolean): WorkspaceState {
  return {
    snapshot: emptySnapshot,
    session: null,
    deviceIdentity: null,
    startFailed: false,
    notice: { text: "Starting local workspace", tone: "info" },
    workspaceMissing: false,
    online,
    drafts: initialDrafts,
    recipientEdited: false,
    delivery: null,
    deliveryEdited: false,
    syncing: false,
    busyJobs: [],
    jobRecords: {},
    busyPaths: [],
    busy: { signIn: false, document: false, mail: false, support: false, refresh: false, makeAgain: false, delivery: false },
    view: "workspace",
    find: Object.fromEntries(findViews.map((view) => [view, ""])) as Record<FindView, string>,
    messages: null,
    undo: null,
  };
}

/** What the sign-in screen shows: its notice, and whether the form may be sent. */
export function signInStatus(state: WorkspaceState): { notice: Notice; ready: boolean } {
  if (state.startFailed) return { notice: state.notice, ready: false };
  if (state.deviceIdentity === null) return { notice: { text: "Preparing device identity", tone: "info" }, ready: false };
  return { notice: state.notice, ready: true };
}

/** The snapshot's identity line names the account of the session it was taken with. */
function showsOtherAccount(snapshot: WorkspaceSnapshot, stored: CloudSession): boolean {
  return JSON.stringify(snapshot.cloud_session?.account) !== JSON.stringify(stored.account);
}

const error = (text: string): Notice => ({ text, tone: "error" });
const success = (text: string): Notice => ({ text, tone: "success" });
const info = (text: string): Notice => ({ text, tone: "info" });

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;

export function createWorkspaceStore(online: boolean, { scheduler = timerScheduler }: StoreOptions = {}) {
  let state = initialState(online);
  const listeners = new Set<() => void>();
  const counts: Record<keyof Busy, number> = { signIn: 0, document: 0, mail: 0, support: 0, refresh: 0, makeAgain: 0, delivery: 0 };
  /** How many times the desktop reported the workspace folder gone. */
  let missingReports = 0;
  /** Counts the reads and saves of the delivery settings: a read answered after a later one or a save is dropped. */
  let deliveryVersion = 0;
  /**
   * The Delivery panel's parts as the store last filled them in: a part whose draft is another
   * object now was changed by the user since.
   */
  let filledDelivery: DeliveryDraft = initialDrafts.delivery;
  /** How many delivery passes the desktop reported started. */
  let passesStarted = 0;
  /** Whether the user was told that some folders cannot be watched; it is said once. */
  let toldWatchIncomplete = false;
  /** Counts the listings of the messages: an answer to one asked before the last is dropped. */
  let listVersion = 0;
  /**
   * What the Undo beside the notice puts back: the path the item had, its name, whether it is a
   * message, the notice it goes with, and the call that cancels its timer.
   */
  let undoEntry: { path: string; name: string; message: boolean; notice: Notice; cancel: () => void } | null = null;
  /**
   * Numbers the events that tell a notice, in the order they happen. A write's notice comes
   * after the refresh that follows it; a notice of a later event (a delivery pass ending, say)
   * shown meanwhile stays.
   */
  let events = 0;
  /** The event whose notice is shown. */
  let shownEvent = 0;
  /** The user typed in the compose form since the store last filled it in, or it was queued or saved. */
  let mailTyped = false;

  function get(): WorkspaceState {
    return state;
  }

  /**
   * Changes the state and tells the listeners. The Undo goes with its notice: another notice
   * takes it away.
   */
  function set(change: Partial<WorkspaceState>, event?: number): void {
    if (change.notice !== undefined) shownEvent = event ?? ++events;
    if (undoEntry && change.notice !== undefined && change.notice !== undoEntry.notice) {
      undoEntry.cancel();
      undoEntry = null;
      change = { ...change, undo: null };
    }
    state = { ...state, ...change };
    listeners.forEach((listener) => listener());
  }

  function tell(notice: Notice): void {
    set({ notice });
  }

  /** Takes the number of an event happening now, whose notice is told later (`tellFor`). */
  function happening(): number {
    return ++events;
  }

  /** Tells the notice of `event`, unless that of a later event is shown. */
  function tellFor(event: number, notice: Notice): void {
    if (event > shownEvent) set({ notice }, event);
  }

  function withDraft<F extends FormName>(form: F, change: Partial<Drafts[F]>): Drafts {
    return { ...state.drafts, [form]: { ...state.drafts[form], ...change } };
  }

  function editDraft<F extends FormName>(form: F, change: Partial<Drafts[F]>): void {
    set({ drafts: withDraft(form, change) });
  }

  /**
   * Sets the Delivery panel's draft: `filled` are parts filled in by the store, `typed` parts
   * that stay as the user's; `change` goes with it.
   */
  function setDelivery(filled: Partial<DeliveryDraft>, typed: Partial<DeliveryDraft> = {}, change: Partial<WorkspaceState> = {}): void {
    filledDelivery = { ...filledDelivery, ...filled };
    const delivery = { ...state.drafts.delivery, ...filled, ...typed };
    const edited = deliveryParts.some((part) => delivery[part] !== filledDelivery[part]);
    set({ ...change, drafts: { ...state.drafts, delivery }, deliveryEdited: edited });
  }

  /** Fills in the compose form's recipient, unless the user has changed it. */
  function offerRecipient(address: string): void {
    if (!state.recipientEdited) editDraft("mail", { to: address });
  }

  /** Counts the work as under way, for its busy flag, until it settles. */
  async function running<T>(what: keyof Busy, work: () => Promise<T>): Promise<T> {
    counts[what] += 1;
    set({ busy: { ...state.busy, [what]: true } });
    try {
      return await work();
    } finally {
      counts[what] -= 1;
      if (counts[what] === 0) set({ busy: { ...state.busy, [what]: false } });
    }
  }

  /**
   * Takes a snapshot with `command` and shows it, with `change`. A snapshot asked for after the
   * folder was last reported gone ends that state (and its notice, if still shown). While the
   * Mail view shows, the messages are listed again after it (unless `listAfter` is false: the
   * caller lists them itself).
   */
  async function takeSnapshot(
    command: "initialize_workspace" | "get_workspace_snapshot",
    change: Partial<WorkspaceState> = {},
    listAfter = true,
  ): Promise<WorkspaceSnapshot> {
    const asked = missingReports;
    const snapshot = await invokeCommand(command);
    if (state.workspaceMissing && asked === missingReports) {
      const back = state.notice.text === workspaceMissingText ? { notice: info(workspaceBackText) } : {};
      // Said in passing, in the place of the notice it replaces: the notice of the write this
      // snapshot follows still shows after it.
      set({ snapshot, workspaceMissing: false, ...back, ...change }, change.notice === undefined ? shownEvent : undefined);
    } else {
      set({ snapshot, ...change });
    }
    if (listAfter && mailShown()) {
      // The list follows quietly; the Mail view keeps the one it has when it cannot be read.
      listMessages().catch(() => {});
    }
    return snapshot;
  }

  /** The Mail view shows, to a signed-in user. */
  function mailShown(): boolean {
    return state.view === "mail" && state.session !== null;
  }

  /** Lists the messages of Drafts and the Outbox; an answer overtaken by a later listing is dropped. */
  async function listMessages(): Promise<void> {
    listVersion += 1;
    const asked = listVersion;
    const messages = await invokeCommand("list_mail_messages");
    if (asked === listVersion) set({ messages });
  }

  /** Lists the messages of Drafts and the Outbox; says so when they cannot be read. */
  async function loadMessages(): Promise<void> {
    try {
      await listMessages();
    } catch (failure) {
      tell(error(listFailedText(failureText(failure))));
    }
  }

  /** A fresh snapshot after a write, the account status left alone; gives what went wrong, or "". */
  function snapshotAfterWrite(listAfter = true): Promise<string> {
    return running("refresh", () =>
      refreshAfterWrite({ accountStatus: null, snapshot: async () => void (await takeSnapshot("get_workspace_snapshot", {}, listAfter)) }),
    );
  }

  /** After a write to Drafts or the Outbox: the snapshot and the messages, each whatever the other did. */
  async function mailAfterWrite(): Promise<string> {
    const [problems, listed] = await Promise.all([
      snapshotAfterWrite(false),
      listMessages().then(
        () => "",
        (failure) => `; could not read the messages: ${failureText(failure)}`,
      ),
    ]);
    return problems + listed;
  }

  /** Marks `path` as under way until `work` settles; nothing when it already is. */
  async function onPath(path: string, work: () => Promise<void>): Promise<void> {
    if (state.busyPaths.includes(path)) return;
    set({ busyPaths: [...state.busyPaths, path] });
    try {
      await work();
    } finally {
      set({ busyPaths: state.busyPaths.filter((busy) => busy !== path) });
    }
  }

  /**
   * Tells `notice` of `event` with an Undo beside it that puts the item back from the Trash, for
   * a while; nothing when the notice of a later event is shown (the Undo goes with its notice).
   */
  function offerUndo(path: string, name: string, message: boolean, notice: Notice, event: number): void {
    if (event <= shownEvent) return;
    undoEntry?.cancel();
    undoEntry = null;
    const entry = { path, name, message, notice, cancel: () => {} };
    entry.cancel = scheduler.later(undoMilliseconds, () => {
      if (undoEntry !== entry) return;
      undoEntry = null;
      set({ undo: null });
    });
    undoEntry = entry;
    set({ notice, undo: { name } }, event);
  }

  /** "New message": the form emptied, standing for a new message. */
  function newMessage(): void {
    mailTyped = false;
    set({ drafts: { ...state.drafts, mail: { to: "", subject: "", body: "", path: "" } }, recipientEdited: true });
  }

  /** Puts the form's fields to a message (a draft read or taken back), which the user then edits. */
  function composeFrom(message: MailMessage): void {
    const { to, subject, body, path } = message;
    mailTyped = false;
    set({ drafts: { ...state.drafts, mail: { to, subject, body, path } }, recipientEdited: true });
  }

  /** Stores the session built from a portal answer and makes it the one in use. */
  async function persistSession(
    cloudUrl: string,
    token: string,
    answer: PortalAnswer,
    earlier: CloudSession | null,
  ): Promise<CloudSession> {
    const built = buildSession(cloudUrl, token, answer, earlier);
    const stored = await invokeCommand("save_cloud_session", { session: built });
    set({ session: stored });
    const address = primaryMailAddress(stored);
    if (address !== "") offerRecipient(address);
    return stored;
  }

  /** Asks the portal for the account status and stores it; gives the stored session. */
  async function refreshAccountStatus(current: CloudSession): Promise<CloudSession> {
    const answer = await requestAccountStatus(current);
    return persistSession(current.baseUrl, current.offlineToken, answer, current);
  }

  /** The refresh steps for the session in use: the account status only when online. */
  function stepsFor(current: CloudSession | null): RefreshSteps {
    let stored: CloudSession | null = null;
    let taken: WorkspaceSnapshot | null = null;
    return {
      accountStatus: current && state.online ? async () => void (stored = await refreshAccountStatus(current)) : null,
      snapshot: async () => {
        taken = await takeSnapshot("get_workspace_snapshot");
      },
      stale: () => stored !== null && taken !== null && showsOtherAccount(taken, stored),
    };
  }

  async function refreshWorkspace(current: CloudSession | null): Promise<void> {
    await running("refresh", async () => {
      const [failed] = await refreshSteps(stepsFor(current));
      tell(failed ? error(`Could not refresh workspace: ${failureText(failed[1])}`) : success("Workspace refreshed"));
    });
  }

  /** After a write: the status refresh and the snapshot, each whatever the other did. */
  function refreshAfterChange(current: CloudSession | null): Promise<string> {
    return running("refresh", () => refreshAfterWrite(stepsFor(current)));
  }

  /** A write done: its text, with what the refresh after it could not do. */
  function written(text: string, problems: string): Notice {
    // The write succeeded whatever the refresh did; the notice stays polite.
    return problems === "" ? success(text) : info(`${text}${problems}`);
  }

  /**
   * Stores `parts` of the Delivery panel (those that differ from what is stored: see
   * `deliveryInput`); says why when it cannot. Each part saved is filled in from what was
   * stored, its password emptied, and left empty when none is stored (the session's server is
   * not offered again right after the user cleared it), unless the user changed it meanwhile:
   * then only the password sent is emptied. The other parts stay as typed.
   */
  async function storeDeliveryDraft(parts: readonly DeliveryPart[] = deliveryParts): Promise<boolean> {
    const sent = state.drafts.delivery;
    const input = deliveryInput(sent, state.delivery, parts);
    if ("problem" in input) {
      tell(error(saveFailedText(input.problem)));
      return false;
    }
    let saved: DeliverySettings;
    try {
      saved = await invokeCommand("save_delivery_settings", { settings: input.settings });
    } catch (failure) {
      tell(error(saveFailedText(failureText(failure))));
      return false;
    }
    deliveryVersion += 1;
    const now = state.drafts.delivery;
    const filled: Partial<DeliveryDraft> = {};
    const typed: Partial<DeliveryDraft> = {};
    const afterSave = <P extends DeliveryPart>(part: P) => {
      if (now[part] === sent[part]) filled[part] = partDraftFor(part, saved, null);
      else if (now[part].password === sent[part].password) typed[part] = { ...now[part], password: "" };
    };
    parts.forEach(afterSave);
    setDelivery(filled, typed, { delivery: saved });
    return true;
  }

  /**
   * A check of a part of the delivery settings: the part is stored first when its draft differs
   * from what is stored, then the desktop tries it as stored.
   */
  async function checkPart(
    part: DeliveryPart,
    texts: { accepted: string; refused: (failure: string) => string; failed: (failure: string) => string },
  ): Promise<void> {
    if (state.busy.delivery) return;
    await running("delivery", async () => {
      if (partDiffers(part, state.drafts.delivery, state.delivery) && !(await storeDeliveryDraft([part]))) return;
      let refusal: string | null;
      try {
        refusal = await invokeCommand("check_delivery_settings", { part, settings: {} });
      } catch (failure) {
        tell(error(texts.failed(failureText(failure))));
        return;
      }
      tell(refusal === null ? success(texts.accepted) : error(texts.refused(failureText(refusal))));
    });
  }

  /**
   * Runs a sync job's action; the job's buttons are disabled until the snapshot after it shows
   * the job's new state.
   */
  async function jobAction(
    job: SyncJob,
    command: "retry_sync_job" | "mark_sync_job_sent" | "remove_sync_job",
    doneText: (title: string) => string,
    failedText: (title: string, failure: string) => string,
  ): Promise<void> {
    if (state.busyJobs.includes(job.id)) return;
    set({ busyJobs: [...state.busyJobs, job.id] });
    try {
      try {
        await invokeCommand(command, { id: job.id });
      } catch (failure) {
        tell(error(failedText(job.title, failureText(failure))));
        return;
      }
      const done = happening();
      const problems = await snapshotAfterWrite();
      tellFor(done, written(doneText(job.title), problems));
    } finally {
      set({ busyJobs: state.busyJobs.filter((id) => id !== job.id) });
    }
  }

  // Changes on disk show without a click, once start-up has prepared the workspace; the notice
  // stays as it is.
  const live = createLiveRefresh(async () => {
    await takeSnapshot("get_workspace_snapshot");
  });

  /** Reads the device identity and the stored session, prepares the workspace, refreshes the account. */
  async function startWorkspace(): Promise<void> {
    let stored: CloudSession | null;
    try {
      set({ deviceIdentity: await invokeCommand("get_device_identity") });
      stored = await invokeCommand("load_cloud_session");
    } catch (failure) {
      set({ startFailed: true, notice: error(`Local workspace is not ready: ${failureText(failure)}`) });
      return;
    }
    try {
      if (stored) {
        set({ session: stored });
        editDraft("signIn", { baseUrl: stored.baseUrl });
        offerRecipient(primaryMailAddress(stored) || defaultRecipient);
      }
      const initialized = await takeSnapshot("initialize_workspace", {
        notice: stored ? success("Local workspace ready") : info(signedOutPrompt),
      });
      if (stored && state.online) {
        const fresh = await refreshAccountStatus(stored);
        if (showsOtherAccount(initialized, fresh)) await takeSnapshot("get_workspace_snapshot");
      }
    } catch (failure) {
      tell(error(`Local workspace is not ready: ${failureText(failure)}`));
    }
  }

  return {
    get,

    /** Calls `listener` after every change of the state; gives the call that stops it. */
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },

    /** Shows a notice: the desktop actions report through it. */
    tell,

    /** A partial update of one form's draft, as the user types. */
    edit<F extends FormName>(form: F, change: Partial<Drafts[F]>): void {
      const drafts = withDraft(form, change);
      if (form === "mail") mailTyped = true;
      if (form === "mail" && "to" in change) set({ drafts, recipientEdited: true });
      else if (form === "delivery") setDelivery({}, change as Partial<DeliveryDraft>);
      else set({ drafts });
    },

    setOnline(online: boolean): void {
      if (online !== state.online) set({ online });
    },

    /** Start-up; then changes reported on disk are followed. */
    async start(): Promise<void> {
      try {
        await startWorkspace();
      } finally {
        live.enable();
      }
    },

    /** The workspace changed on disk: fetch a fresh snapshot (after start-up, never two at a time). */
    workspaceChanged(): void {
      live.request();
    },

    /**
     * The desktop reports the workspace folder gone: the user is told, and may make it again.
     * Changes on disk and the user's commands go on as before; the first snapshot taken after
     * this ends the state.
     */
    workspaceMissing(): void {
      missingReports += 1;
      set({ workspaceMissing: true, notice: error(workspaceMissingText) });
    },

    /** The "Make it again" button: makes the workspace folder again and shows it. */
    async makeWorkspaceAgain(): Promise<void> {
      if (state.busy.makeAgain) return;
      await running("makeAgain", async () => {
        try {
          await takeSnapshot("initialize_workspace", { notice: success(madeAgainText) });
        } catch (failure) {
          tell(error(makeAgainFailedText(failureText(failure))));
        }
      });
    },

    /** The desktop cannot watch some workspace folders: said once, however often reported. */
    watchIncomplete(): void {
      if (toldWatchIncomplete) return;
      toldWatchIncomplete = true;
      tell(info(watchIncompleteText));
    },

    /** The desktop keyring did not answer a token lookup: said; the session in use stays. */
    keyringNotAnswering(): void {
      tell(error(keyringNotAnsweringText));
    },

    /** The refresh button: the account status (when online) and the snapshot. */
    refresh(): Promise<void> {
      return refreshWorkspace(state.session);
    },

    async signIn(): Promise<void> {
      if (state.startFailed) return;
      const identity = state.deviceIdentity;
      if (!identity) {
        tell(error("Device identity is still being prepared"));
        return;
      }
      // One sign-in at a time; a cloud URL that is no http(s) address is refused before any request.
      if (state.busy.signIn) return;
      const { baseUrl: cloudUrl, email, password } = state.drafts.signIn;
      if (parseCloudUrl(cloudUrl) === null) {
        tell(info(cloudUrlHint)); // A hint on what to type, said politely.
        return;
      }
      const signedIn = await running("signIn", async () => {
        try {
          const answer = await requestSignIn(cloudUrl, signInBody(email, password, identity, platformName()));
          await persistSession(cloudUrl, answer.offlineToken, answer, null);
          return true;
        } catch (failure) {
          tell(error(`Could not sign in: ${failureText(failure)}`));
          return false;
        }
      });
      if (!signedIn) return;
      editDraft("signIn", { password: "" });
      await refreshWorkspace(null);
      tell(success("Mirovane ID connected to this offline workspace"));
    },

    /** Forgets the session on this device; the files stay. */
    async signOut(): Promise<void> {
      try {
        await invokeCommand("clear_cloud_session");
      } catch (failure) {
        tell(error(`Could not sign out: ${failureText(failure)}`)); // The session stays in use.
        return;
      }
      // The Delivery panel is read again when shown; a password typed there is not kept.
      deliveryVersion += 1;
      setDelivery(emptyDeliveryDraft, {}, { session: null, delivery: null });
      await refreshWorkspace(null);
      tell(success("Signed out locally. Files remain on this device."));
    },

    async createDocument(): Promise<void> {
      const { title, kind } = state.drafts.document;
      const current = state.session;
      try {
        await running("document", () => invokeCommand("create_office_document", { kind, title }));
      } catch (failure) {
        tell(error(`Could not create document: ${failureText(failure)}`));
        return;
      }
      const created = happening();
      const problems = await refreshAfterChange(current);
      tellFor(created, written(`${title === "" ? "Document" : nameText(title)} created locally`, problems));
    },

    /**
     * "Queue message": a new message goes to the outbox; a draft the form edits goes there with
     * its job and leaves Drafts. The form then stands for a new message again, its text kept.
     */
    async queueMessage(): Promise<void> {
      const { to, subject, body, path } = state.drafts.mail;
      const current = state.session;
      try {
        await running("mail", () =>
          path === ""
            ? invokeCommand("queue_outbox_message", { to, subject, body })
            : invokeCommand("queue_draft", { path, to, subject, body }),
        );
      } catch (failure) {
        tell(error(`Could not queue message: ${failureText(failure)}`));
        return;
      }
      const queued = happening();
      if (state.drafts.mail.path === path) editDraft("mail", { path: "" });
      mailTyped = false; // what the form holds is in the outbox now
      // The snapshot after it lists the messages again while the Mail view shows.
      const problems = await refreshAfterChange(current);
      tellFor(queued, written("Message queued in offline outbox", problems));
    },

    /** "Save draft": writes the form to the draft it edits, or to a new draft it then edits. */
    async saveDraft(): Promise<void> {
      const { to, subject, body, path } = state.drafts.mail;
      let saved: MailMessage;
      try {
        saved = await running("mail", () => invokeCommand("save_draft", { path, to, subject, body }));
      } catch (failure) {
        tell(error(saveDraftFailedText(failureText(failure))));
        return;
      }
      const savedEvent = happening();
      if (state.drafts.mail.path === path) editDraft("mail", { path: saved.path });
      mailTyped = false;
      tellFor(savedEvent, written(draftSavedText, await mailAfterWrite()));
    },

    newMessage,

    /**
     * A new message from the keyboard: the form emptied when it holds nothing the user typed
     * since it was filled in, queued or saved; otherwise it stays as it is, so that a message
     * being written is never lost to a key press. Gives whether it was emptied.
     */
    startMessage(): boolean {
      if (mailTyped) return false;
      newMessage();
      return true;
    },

    /**
     * "Edit" on a message: a draft is read into the form; a queued message is first taken back
     * into Drafts (its job removed, so it is not sent) and the draft it became is read into the
     * form. Gives whether the form now holds it.
     */
    async editMessage(message: MailMessage): Promise<boolean> {
      if (messageActions(message) !== "edit") return false;
      let edited = false;
      await onPath(message.path, async () => {
        if (message.mailbox === "Drafts") {
          try {
            composeFrom(await invokeCommand("read_mail_message", { path: message.path }));
          } catch (failure) {
            tell(error(openFailedText(message, failureText(failure))));
            return;
          }
          edited = true;
          return;
        }
        let draft: MailMessage;
        try {
          draft = await invokeCommand("unqueue_message", { path: message.path });
        } catch (failure) {
          tell(error(takeBackFailedText(message, failureText(failure))));
          return;
        }
        const takenBack = happening();
        composeFrom(draft);
        edited = true;
        tellFor(takenBack, written(takenBackText, await mailAfterWrite()));
      });
      return edited;
    },

    /** "Discard" on a message: to the Trash (a queued one with its job), with an Undo. */
    async discardMessage(message: MailMessage): Promise<void> {
      if (messageActions(message) !== "edit") return;
      await onPath(message.path, async () => {
        let trashed: string;
        try {
          trashed = await invokeCommand("discard_mail_message", { path: message.path });
        } catch (failure) {
          tell(error(discardFailedText(message, failureText(failure))));
          return;
        }
        // The form no longer edits a draft that is gone; what it holds stays.
        if (state.drafts.mail.path === message.path) editDraft("mail", { path: "" });
        const discarded = happening();
        const name = messageName(message);
        const problems = await mailAfterWrite();
        offerUndo(trashed, name, true, written(trashedText(name), problems), discarded);
      });
    },

    /** Renames a document within its folder; gives the renamed document, or null when refused. */
    async renameDocument(document: LocalDocument, name: string): Promise<LocalDocument | null> {
      let renamed: LocalDocument | null = null;
      await onPath(document.path, async () => {
        try {
          renamed = await invokeCommand("rename_workspace_file", { path: document.path, name });
        } catch (failure) {
          tell(error(renameFailedText(document.name, failureText(failure))));
          return;
        }
        const done = happening();
        const problems = await snapshotAfterWrite();
        tellFor(done, written(renamedText(document.name, renamed.name), problems));
      });
      return renamed;
    },

    /** "Move to Trash" on a document, with an Undo beside the notice; gives whether it was moved. */
    async trashDocument(document: LocalDocument): Promise<boolean> {
      let moved = false;
      await onPath(document.path, async () => {
        let trashed: string;
        try {
          trashed = await invokeCommand("trash_workspace_file", { path: document.path });
        } catch (failure) {
          tell(error(trashFailedText(document.name, failureText(failure))));
          return;
        }
        moved = true;
        const done = happening();
        const problems = await snapshotAfterWrite();
        offerUndo(trashed, document.name, false, written(trashedText(document.name), problems), done);
      });
      return moved;
    },

    /** The Undo beside the notice: puts the item back where it was. */
    async undo(): Promise<void> {
      const entry = undoEntry;
      if (!entry) return;
      entry.cancel();
      undoEntry = null;
      set({ undo: null });
      try {
        await invokeCommand("restore_workspace_file", { path: entry.path });
      } catch (failure) {
        tell(error(restoreFailedText(entry.name, failureText(failure))));
        return;
      }
      const restored = happening();
      const problems = entry.message ? await mailAfterWrite() : await snapshotAfterWrite();
      tellFor(restored, written(restoredText(entry.name), problems));
    },

    /** Shows another view; the Mail view lists the messages each time it is shown. */
    show(view: ViewKey): void {
      if (view === state.view) return;
      set({ view });
      if (mailShown()) void loadMessages();
    },

    loadMessages,

    /** What is typed in a view's Find field. */
    setFind(view: FindView, text: string): void {
      if (state.find[view] !== text) set({ find: { ...state.find, [view]: text } });
    },

    async sendSupportTicket(): Promise<void> {
      const session = state.session;
      if (!session) {
        tell(error("Sign in with Mirovane ID before sending support requests"));
        return;
      }
      if (!state.online) {
        tell(error("Support requests need an internet connection. Please try again when online."));
        return;
      }
      if (state.busy.support) {
        tell(error("Support request is already being submitted"));
        return;
      }
      await running("support", async () => {
        try {
          const body = ticketBody(state.drafts.support, state.snapshot, state.online, platformName());
          const answer = await requestSupportTicket(session, body);
          editDraft("support", {
            supportTitle: "",
            supportDescription: "",
            supportSteps: "",
            supportExpected: "",
            supportActual: "",
          });
          tell(success(ticketSubmittedText(answer)));
        } catch (failure) {
          tell(error(`Could not submit support request: ${failureText(failure)}`));
        }
      });
    },

    /**
     * Reads the stored delivery settings (as the Settings view opens). Each part of the Delivery
     * panel the user has not changed is filled in from them, or from what the session names
     * when the part is not stored (its submission server, its WebDAV folder).
     */
    async loadDeliverySettings(): Promise<void> {
      deliveryVersion += 1;
      const asked = deliveryVersion;
      let settings: DeliverySettings;
      try {
        settings = await invokeCommand("get_delivery_settings");
      } catch (failure) {
        if (asked === deliveryVersion) tell(error(loadFailedText(failureText(failure))));
        return;
      }
      if (asked !== deliveryVersion) return;
      const draft = state.drafts.delivery;
      const filled: Partial<DeliveryDraft> = {};
      const refill = <P extends DeliveryPart>(part: P) => {
        if (draft[part] === filledDelivery[part]) filled[part] = partDraftFor(part, settings, state.session);
      };
      deliveryParts.forEach(refill);
      setDelivery(filled, {}, { delivery: settings });
    },

    /** The Delivery panel's "Save": stores both parts; a password only when one was typed. */
    async saveDeliverySettings(): Promise<void> {
      if (state.busy.delivery) return;
      await running("delivery", async () => {
        if (await storeDeliveryDraft()) tell(success(deliverySavedText));
      });
    },

    /**
     * The mail part's "Check connection": stores the mail part first when it differs from what
     * is stored, then has the desktop try the stored mail server (connection, TLS and
     * credentials).
     */
    checkMailServer(): Promise<void> {
      return checkPart("mail", { accepted: mailAcceptedText, refused: mailRefusedText, failed: checkFailedText });
    },

    /**
     * The storage part's "Check connection": stores the storage part first when it differs from
     * what is stored, then has the desktop ask the stored folder with its credentials.
     */
    checkFileStorage(): Promise<void> {
      return checkPart("files", { accepted: storageAcceptedText, refused: storageRefusedText, failed: storageCheckFailedText });
    },

    /** "Sync now": asks the desktop for a delivery pass; the button waits for its end. */
    async syncNow(): Promise<void> {
      if (state.syncing) return;
      const seen = passesStarted;
      set({ syncing: true });
      try {
        await invokeCommand("start_sync");
      } catch (failure) {
        set({ syncing: passesStarted !== seen && state.syncing, notice: error(startFailedText(failureText(failure))) });
      }
    },

    /** The desktop started a delivery pass (the page's or its own). */
    syncStarted(): void {
      passesStarted += 1;
      if (!state.syncing) set({ syncing: true });
    },

    /** The desktop ended a delivery pass: the notice says what it did. */
    syncFinished(detail: unknown): void {
      set({ syncing: false, notice: outcomeNotice(readOutcome(detail)) });
    },

    /** "Retry" on a failed job, "Send again" on an unconfirmed one: the job is queued again. */
    retryJob(job: SyncJob): Promise<void> {
      return jobAction(job, "retry_sync_job", retriedText, retryFailedText);
    },

    /** "Mark as sent" on an unconfirmed job: the user found it went. */
    markJobSent(job: SyncJob): Promise<void> {
      return jobAction(job, "mark_sync_job_sent", markedSentText, markFailedText);
    },

    /** "Remove" on a failed job: it leaves the queue (a message goes back to Drafts). */
    removeJob(job: SyncJob): Promise<void> {
      return jobAction(job, "remove_sync_job", removedText, removeFailedText);
    },

    /** Reads every job's whole record (for the Sync view); what cannot be read keeps what was there. */
    async loadJobRecords(): Promise<void> {
      let listed: unknown;
      try {
        listed = await invokeCommand("list_sync_jobs");
      } catch {
        return;
      }
      if (!Array.isArray(listed)) return;
      const records: Record<string, SyncJobRecord> = {};
      for (const value of listed) {
        const record = readJobRecord(value);
        if (record !== null) records[record.id] = record;
      }
      set({ jobRecords: records });
    },

    /** A pass changed a job: its record as the pass told it. */
    jobChanged(detail: unknown): void {
      const record = readJobRecord(detail);
      if (record !== null) set({ jobRecords: { ...state.jobRecords, [record.id]: record } });
    },
  };
}
