// The mail slice: the compose form, the messages of Drafts and the Outbox, and what the user does
// with them. A message queued from the form is first kept as a draft and held while its Undo is
// offered; it goes to the outbox (and so to the next pass) once the Undo has gone. Which answer
// wins: listings are numbered as they are asked for, and an answer to one asked before the list
// shown is dropped.
import { invokeCommand } from "../bridge";
import { trashedText } from "../documents";
import { fileName } from "../format";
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
} from "../messages";
import { failureText } from "../portal";
import { defaultRecipient } from "../settings";
import type { MailMessage, SyncJobRecord } from "../types";
import { type Core, counting, type WorkspaceState } from "./core";
import { onPath, written } from "./documents";
import { error, info, type HeldMessage } from "./notices";
import type { Parts } from "./parts";

export const queuedText = "Message queued in offline outbox";
export const heldText = "The message goes to the outbox when this closes";
export const notQueuedText = "Not queued: the message is back in the form, and in Drafts";
export const queueFailedText = (failure: string) => `Could not queue message: ${failure}`;

export interface MailDraft {
  to: string;
  subject: string;
  body: string;
  /** The draft file the form edits; "" for a new message. */
  path: string;
}

export interface MailState {
  /** The messages of Drafts and the Outbox as last listed; null until they have been. */
  messages: MailMessage[] | null;
  /** The number given to the last listing asked for. */
  listAsked: number;
  /** The number of the listing shown. */
  listShown: number;
  draft: MailDraft;
  /** The user changed the recipient since the app last filled it in. */
  recipientEdited: boolean;
  /** The user typed in the form since the store last filled it in, or it was queued or saved. */
  typed: boolean;
  /** Saves and queueings under way. */
  working: number;
  /** The messages whose edit or discard is under way, by path. */
  busyPaths: readonly string[];
  /** The message queued from the form and held while its Undo is offered. */
  held: HeldMessage | null;
}

export const initialMailDraft: MailDraft = {
  to: defaultRecipient,
  subject: "Offline workspace update",
  body: "Prepared while offline in Mirovane Offline Workspace.",
  path: "",
};

const emptyForm: MailDraft = { to: "", subject: "", body: "", path: "" };

export const initialMail: MailState = {
  messages: null,
  listAsked: 0,
  listShown: 0,
  draft: initialMailDraft,
  recipientEdited: false,
  typed: false,
  working: 0,
  busyPaths: [],
  held: null,
};

/** Whether the Mail view is the one shown, with its messages to list (only while signed in). */
export const mailShown = ({ view, session }: WorkspaceState) => view.shown === "mail" && session.current !== null;

export interface MailParts {
  /** Fills in the compose form's recipient, unless the user has changed it. */
  offerRecipient(address: string): void;
  /** Lists the messages again, quietly, while the Mail view shows to a signed-in user. */
  listIfShown(): void;
  /** After a write to Drafts or the Outbox: the snapshot and the messages, each whatever the other did. */
  mailAfterWrite(): Promise<string>;
  /** A held message's Undo went unused: it goes to the outbox now. */
  handOver(held: HeldMessage): Promise<void>;
  /** The Undo of a held message: it comes back into the form, as Edit brings a draft. */
  takeBack(held: HeldMessage): void;
  /** A pass changed a job: a queued message shows its job's new state. */
  jobChanged(record: SyncJobRecord): void;
  edit(change: Partial<MailDraft>): void;
  loadMessages(): Promise<void>;
  newMessage(): void;
  startMessage(): boolean;
  queueMessage(): Promise<void>;
  saveDraft(): Promise<void>;
  editMessage(message: MailMessage): Promise<boolean>;
  discardMessage(message: MailMessage): Promise<void>;
}

export function createMail(core: Core, parts: Parts): MailParts {
  const mail = () => core.get().mail;
  const update = (change: Partial<MailState>) => core.update("mail", change);

  /** Lists the messages of Drafts and the Outbox; an answer overtaken by a later listing is dropped. */
  async function listMessages(): Promise<void> {
    const number = mail().listAsked + 1;
    update({ listAsked: number });
    const messages = await invokeCommand("list_mail_messages");
    if (number > mail().listShown) update({ messages, listShown: number });
  }

  async function mailAfterWrite(): Promise<string> {
    const [problems, listed] = await Promise.all([
      parts.documents.snapshotAfterWrite(false),
      listMessages().then(
        () => "",
        (failure) => `; could not read the messages: ${failureText(failure)}`,
      ),
    ]);
    return problems + listed;
  }

  /** Puts the form's fields to a message (a draft read or taken back), which the user then edits. */
  function composeFrom({ to, subject, body, path }: Pick<MailMessage, "to" | "subject" | "body" | "path">): void {
    update({ draft: { to, subject, body, path }, recipientEdited: true, typed: false });
  }

  /** "New message": the form emptied, standing for a new message. */
  function newMessage(): void {
    update({ draft: emptyForm, recipientEdited: true, typed: false });
  }

  /** The held message is the user's again (edited or discarded from the list): its Undo goes, unused. */
  function release(path: string): void {
    if (mail().held?.path !== path) return;
    update({ held: null });
    parts.notices.takeUndo();
  }

  return {
    offerRecipient(address) {
      if (!mail().recipientEdited) update({ draft: { ...mail().draft, to: address } });
    },

    listIfShown() {
      // The list follows quietly; the Mail view keeps the one it has when it cannot be read.
      if (mailShown(core.get())) listMessages().catch(() => {});
    },

    mailAfterWrite,

    async handOver(held) {
      if (mail().held?.path === held.path) update({ held: null });
      const current = core.get().session.current;
      try {
        await counting(core, "mail", "working", () => invokeCommand("queue_draft", held));
      } catch (failure) {
        // It stays in Drafts; an empty form shows it again to be queued once more.
        if (!mail().typed) composeFrom(held);
        parts.notices.tell(error(queueFailedText(failureText(failure))));
        return;
      }
      const queued = parts.notices.happening();
      const problems = await parts.documents.refreshAfterChange(current);
      parts.notices.tellFor(queued, written(queuedText, problems));
    },

    takeBack(held) {
      if (mail().held?.path === held.path) update({ held: null });
      composeFrom(held);
      parts.notices.tell(info(notQueuedText));
    },

    jobChanged(record) {
      const messages = mail().messages;
      if (record.message === "" || messages === null) return;
      const named = (message: MailMessage) => message.mailbox === "Outbox" && fileName(message.path) === record.message;
      if (!messages.some(named)) return;
      update({ messages: messages.map((message) => (named(message) ? { ...message, state: record.state } : message)) });
    },

    edit(change) {
      const draft = { ...mail().draft, ...change };
      update("to" in change ? { draft, typed: true, recipientEdited: true } : { draft, typed: true });
    },

    /** Lists the messages of Drafts and the Outbox; says so when they cannot be read. */
    async loadMessages() {
      try {
        await listMessages();
      } catch (failure) {
        parts.notices.tell(error(listFailedText(failureText(failure))));
      }
    },

    newMessage,

    /**
     * A new message from the keyboard: the form emptied when it holds nothing the user typed
     * since it was filled in, queued or saved; otherwise it stays as it is, so that a message
     * being written is never lost to a key press. Gives whether it was emptied.
     */
    startMessage() {
      if (mail().typed) return false;
      newMessage();
      return true;
    },

    /**
     * "Queue message": the form is kept as a draft (the one it edits, or a new one) and emptied;
     * the message is held while its Undo is offered and goes to the outbox once it has gone.
     */
    async queueMessage() {
      const sent = mail().draft;
      let saved: MailMessage;
      try {
        saved = await counting(core, "mail", "working", () => invokeCommand("save_draft", sent));
      } catch (failure) {
        parts.notices.tell(error(queueFailedText(failureText(failure))));
        return;
      }
      const held: HeldMessage = { path: saved.path, to: sent.to, subject: sent.subject, body: sent.body };
      // What the user typed meanwhile stays; the form no longer edits the draft it was.
      const now = mail().draft;
      const form = now === sent ? emptyForm : now.path === sent.path ? { ...now, path: "" } : now;
      update({ draft: form, held, ...(now === sent ? { recipientEdited: true, typed: false } : {}) });
      parts.notices.offerUndo(heldText, { kind: "held", message: held });
      // Drafts shows it meanwhile; the notice waits for the outbox.
      void mailAfterWrite();
    },

    /** "Save draft": writes the form to the draft it edits, or to a new draft it then edits. */
    async saveDraft() {
      const { to, subject, body, path } = mail().draft;
      let saved: MailMessage;
      try {
        saved = await counting(core, "mail", "working", () => invokeCommand("save_draft", { path, to, subject, body }));
      } catch (failure) {
        parts.notices.tell(error(saveDraftFailedText(failureText(failure))));
        return;
      }
      const savedEvent = parts.notices.happening();
      if (mail().draft.path === path) update({ draft: { ...mail().draft, path: saved.path } });
      update({ typed: false });
      parts.notices.tellFor(savedEvent, written(draftSavedText, await mailAfterWrite()));
    },

    /**
     * "Edit" on a message: a draft is read into the form; a queued message is first taken back
     * into Drafts (its job removed, so it is not sent) and the draft it became is read into the
     * form. Gives whether the form now holds it.
     */
    async editMessage(message) {
      if (messageActions(message, core.get().delivery.syncing) !== "edit") return false;
      let edited = false;
      await onPath(core, "mail", message.path, async () => {
        release(message.path);
        if (message.mailbox === "Drafts") {
          try {
            composeFrom(await invokeCommand("read_mail_message", { path: message.path }));
          } catch (failure) {
            parts.notices.tell(error(openFailedText(message, failureText(failure))));
            return;
          }
          edited = true;
          return;
        }
        let draft: MailMessage;
        try {
          draft = await invokeCommand("unqueue_message", { path: message.path });
        } catch (failure) {
          parts.notices.tell(error(takeBackFailedText(message, failureText(failure))));
          return;
        }
        const takenBack = parts.notices.happening();
        composeFrom(draft);
        edited = true;
        parts.notices.tellFor(takenBack, written(takenBackText, await mailAfterWrite()));
      });
      return edited;
    },

    /** "Discard" on a message: to the Trash (a queued one with its job), with an Undo. */
    async discardMessage(message) {
      if (messageActions(message, core.get().delivery.syncing) !== "edit") return;
      await onPath(core, "mail", message.path, async () => {
        release(message.path);
        let trashed: string;
        try {
          trashed = await invokeCommand("discard_mail_message", { path: message.path });
        } catch (failure) {
          parts.notices.tell(error(discardFailedText(message, failureText(failure))));
          return;
        }
        // The form no longer edits a draft that is gone; what it holds stays.
        if (mail().draft.path === message.path) update({ draft: { ...mail().draft, path: "" } });
        const discarded = parts.notices.happening();
        const name = messageName(message);
        const problems = await mailAfterWrite();
        parts.notices.tellFor(discarded, written(trashedText(name), problems));
        parts.notices.offerUndo(trashedText(name), { kind: "trash", path: trashed, name, message: true });
      });
    },
  };
}
