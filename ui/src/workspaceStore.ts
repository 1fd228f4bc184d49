// The workspace's state and what the user can do with it, apart from drawing. The state is made
// of slices (store/): the session, the documents, the mail, the delivery of queued work, the
// notices and the view shown, each with its own rule for which answer wins. Views read the state
// through the hook and call the actions; tests drive the store alone with the stand-in bridge
// and portal.
import type { NoticeAction, Tone } from "./announce";
import type { DeliveryDraft, DeliveryPart } from "./delivery";
import type { FindView } from "./find";
import type { LocalDocument, MailMessage, SyncJob, ViewKey } from "./types";
import { type Core, createCore, type Scheduler, timerScheduler, type WorkspaceState } from "./store/core";
import { createDelivery, initialDelivery } from "./store/delivery";
import {
  createDocuments,
  type DocumentDraft,
  initialDocuments,
  watchIncompleteText,
  workspaceMissingText,
} from "./store/documents";
import { createMail, initialMail, mailShown, type MailDraft } from "./store/mail";
import { createNotices, initialNotices, type UndoWhat } from "./store/notices";
import type { Parts } from "./store/parts";
import { createSession, initialSession, keyringNotAnsweringText, type SignInDraft, type SupportDraft } from "./store/session";
import { initialView } from "./store/view";
import type { Notice } from "./announce";

export type { WorkspaceState, Scheduler } from "./store/core";
export { timerScheduler } from "./store/core";
export type { DeliveryDraft } from "./delivery";
export type { DocumentDraft } from "./store/documents";
export type { MailDraft } from "./store/mail";
export type { SignInDraft, SupportDraft } from "./store/session";
export { connection, type Connection, keyringNotAnsweringText, signedOutPrompt, signInAgainPrompt } from "./store/session";
export { madeAgainText, makeAgainFailedText, watchIncompleteText, workspaceMissingText } from "./store/documents";
export { heldText, notQueuedText, queuedText } from "./store/mail";
export { undoMilliseconds } from "./store/notices";

export const offlineText = "This device is offline: your work stays here and goes out when the connection returns.";
export const unreachableText = "Can't reach Mirovane: the account and support requests wait until the portal answers.";
export const signInEndedText = "Your Mirovane sign-in has ended on this device: the portal no longer accepts it.";
/** The Workspace view's identity line while the sign-in has ended, in place of "signed in as". */
export const signInEndedIdentity = "Sign-in ended: sign in again to reconnect";

/** What the user is typing in each form; kept while other views are shown. */
export interface Drafts {
  signIn: SignInDraft;
  document: DocumentDraft;
  mail: MailDraft;
  support: SupportDraft;
  delivery: DeliveryDraft;
}

export type FormName = keyof Drafts;

/** Each form's draft, as the views are given them. */
export function draftOf<F extends FormName>(state: WorkspaceState, form: F): Drafts[F] {
  const drafts: Drafts = {
    signIn: state.session.signInDraft,
    document: state.documents.draft,
    mail: state.mail.draft,
    support: state.session.supportDraft,
    delivery: state.delivery.draft,
  };
  return drafts[form];
}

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

export function busy({ session, documents, mail, delivery }: WorkspaceState): Busy {
  return {
    signIn: session.signingIn > 0,
    document: documents.creating > 0,
    mail: mail.working > 0,
    support: session.submitting > 0,
    refresh: documents.refreshing > 0,
    makeAgain: documents.makingAgain > 0,
    delivery: delivery.working > 0,
  };
}

/** A condition that lasts: a banner of its own while it holds, never replaced by a result. */
export interface Condition {
  key: "missing" | "keyring" | "tokenRefused" | "unreachable" | "offline" | "watch";
  tone: Tone;
  text: string;
  /** What helps: making the folder again, signing in again, trying the portal again. */
  action?: "makeAgain" | "signInAgain" | "retryRefresh";
}

/** The conditions that hold now, the most pressing first; those of the account only while signed in. */
export function conditions({ session, documents }: WorkspaceState): Condition[] {
  const signedIn = session.current !== null;
  const found: (Condition | false)[] = [
    documents.missingAfter !== null && { key: "missing", tone: "error", text: workspaceMissingText, action: "makeAgain" },
    session.keyringSilent && { key: "keyring", tone: "error", text: keyringNotAnsweringText },
    signedIn && session.tokenRefused && { key: "tokenRefused", tone: "warning", text: signInEndedText, action: "signInAgain" },
    signedIn && session.online && session.portal === "unreachable" && {
      key: "unreachable",
      tone: "warning",
      text: unreachableText,
      action: "retryRefresh",
    },
    !session.online && { key: "offline", tone: "info", text: offlineText },
    documents.watchIncomplete && { key: "watch", tone: "info", text: watchIncompleteText },
  ];
  return found.filter((condition): condition is Condition => condition !== false);
}

/** What the sign-in screen shows: its notice, and whether the form may be sent. */
export function signInStatus(state: WorkspaceState): { notice: Notice; ready: boolean } {
  if (state.session.startFailed) return { notice: state.notices.status, ready: false };
  if (state.session.identity === null) return { notice: { text: "Preparing device identity", tone: "info" }, ready: false };
  return { notice: state.notices.status, ready: true };
}

export interface StoreOptions {
  scheduler?: Scheduler;
}

export function initialState(online: boolean): WorkspaceState {
  return {
    session: initialSession(online),
    documents: initialDocuments,
    mail: initialMail,
    delivery: initialDelivery,
    notices: initialNotices,
    view: initialView,
  };
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;

export function createWorkspaceStore(online: boolean, { scheduler = timerScheduler }: StoreOptions = {}) {
  const core: Core = createCore(initialState(online), scheduler);
  const parts = {} as Parts;
  // An Undo that went unused: a message held for it goes to the outbox now.
  const gone = (what: UndoWhat) => {
    if (what.kind === "held") void parts.mail.handOver(what.message);
  };
  parts.notices = createNotices(core, gone);
  parts.session = createSession(core, parts);
  parts.documents = createDocuments(core, parts);
  parts.mail = createMail(core, parts);
  parts.delivery = createDelivery(core, parts);
  const { notices, session, documents, mail, delivery } = parts;

  function show(view: ViewKey): void {
    if (view === core.get().view.shown) return;
    core.update("view", { shown: view });
    // The Mail view lists the messages each time it is shown.
    if (mailShown(core.get())) void mail.loadMessages();
  }

  function refresh(): Promise<void> {
    return documents.refreshWorkspace(core.get().session.current);
  }

  return {
    get: core.get,

    /** Calls `listener` after every change of the state; gives the call that stops it. */
    subscribe: core.subscribe,

    /** Shows a notice: the desktop actions report through it. */
    tell: notices.tell,

    /** A partial update of one form's draft, as the user types. */
    edit<F extends FormName>(form: F, change: Partial<Drafts[F]>): void {
      switch (form) {
        case "signIn":
          core.update("session", (now) => ({ signInDraft: { ...now.signInDraft, ...(change as Partial<SignInDraft>) } }));
          break;
        case "support":
          core.update("session", (now) => ({ supportDraft: { ...now.supportDraft, ...(change as Partial<SupportDraft>) } }));
          break;
        case "document":
          core.update("documents", (now) => ({ draft: { ...now.draft, ...(change as Partial<DocumentDraft>) } }));
          break;
        case "mail":
          mail.edit(change as Partial<MailDraft>);
          break;
        case "delivery":
          delivery.edit(change as Partial<DeliveryDraft>);
          break;
      }
    },

    setOnline: session.setOnline,

    /** Start-up; then changes reported on disk are followed. */
    async start(): Promise<void> {
      try {
        await session.start();
      } finally {
        documents.enableLive();
      }
    },

    workspaceChanged: documents.workspaceChanged,
    workspaceMissing: documents.workspaceMissing,
    makeWorkspaceAgain: documents.makeWorkspaceAgain,
    watchIncomplete: documents.watchIncomplete,
    keyringNotAnswering: session.keyringNotAnswering,

    /** The refresh button: the account status (when online) and the snapshot. */
    refresh,

    signIn: session.signIn,
    signOut: session.signOut,
    signInAgain: session.signInAgain,
    cancelSignInAgain: session.cancelSignInAgain,
    sendSupportTicket: session.sendSupportTicket,

    createDocument: documents.createDocument,
    renameDocument: (document: LocalDocument, name: string) => documents.renameDocument(document, name),
    trashDocument: (document: LocalDocument) => documents.trashDocument(document),

    queueMessage: mail.queueMessage,
    saveDraft: mail.saveDraft,
    newMessage: mail.newMessage,
    startMessage: mail.startMessage,
    editMessage: (message: MailMessage) => mail.editMessage(message),
    discardMessage: (message: MailMessage) => mail.discardMessage(message),
    loadMessages: mail.loadMessages,

    /** The Undo (its button, or Ctrl+Z while it is offered): takes back what it was offered for. */
    async undo(): Promise<void> {
      const what = notices.takeUndo();
      if (!what) return;
      if (what.kind === "held") mail.takeBack(what.message);
      else await documents.restore(what.path, what.name, what.message);
    },
    pauseUndo: notices.pauseUndo,
    resumeUndo: notices.resumeUndo,
    dismissUndo: notices.dismissUndo,

    /** Shows another view; the Mail view lists the messages each time it is shown. */
    show,

    /** What is typed in a view's Find field. */
    setFind(view: FindView, text: string): void {
      if (core.get().view.find[view] !== text) core.update("view", (now) => ({ find: { ...now.find, [view]: text } }));
    },

    loadDeliverySettings: delivery.loadDeliverySettings,
    saveDeliverySettings: delivery.saveDeliverySettings,
    /** A part's "Check connection": the part as typed, tried by the desktop; nothing is stored. */
    checkPart: (part: DeliveryPart) => delivery.checkPart(part),
    checkMailServer: () => delivery.checkPart("mail"),
    checkFileStorage: () => delivery.checkPart("files"),

    syncNow: delivery.syncNow,
    syncStarted: delivery.syncStarted,
    syncFinished: delivery.syncFinished,
    jobChanged: delivery.jobChanged,
    loadJobRecords: delivery.loadJobRecords,
    /** "Retry" on a failed job, "Retry now" on one waiting to retry, "Send again" on an unconfirmed one. */
    retryJob: (job: SyncJob) => delivery.jobAction(job, "retry_sync_job"),
    /** "Mark as sent" on an unconfirmed job: the user found it went. */
    markJobSent: (job: SyncJob) => delivery.jobAction(job, "mark_sync_job_sent"),
    /** "Remove" on a failed job: it leaves the queue (a message goes back to Drafts). */
    removeJob: (job: SyncJob) => delivery.jobAction(job, "remove_sync_job"),

    /** The action a notice or a banner offers. */
    act(action: NoticeAction | NonNullable<Condition["action"]>): void {
      switch (action) {
        case "openSettings":
          show("settings");
          break;
        case "signInAgain":
          session.signInAgain();
          break;
        case "retryRefresh":
          void refresh();
          break;
        case "retrySync":
          void delivery.syncNow();
          break;
        case "makeAgain":
          void documents.makeWorkspaceAgain();
          break;
      }
    },
  };
}
