import { useMemo } from "preact/hooks";
import { findMessages } from "../find";
import { mailboxIcon } from "../format";
import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import { discardLabel, editLabel, messageActions, messageName, messageStateLabel, passRunningHint, sendingHint } from "../messages";
import { Name } from "../names";
import type { CloudSession, MailMessage, WorkspaceSnapshot } from "../types";
import type { MailDraft } from "../workspaceStore";
import { Field, FindField, type FindProps, type FormProps, NoMatches, Panel, submitted, textOf } from "./common";
import "./mail.css";

/** The messages of Drafts and the Outbox, and what the user may do with them and the form. */
export interface MessageControls {
  /** As last listed; null until they have been. */
  messages: readonly MailMessage[] | null;
  /** The messages whose edit or discard is under way, by path: their buttons wait. */
  busyPaths: readonly string[];
  /** A delivery pass runs: the Outbox's messages wait for its end. */
  passRunning: boolean;
  onEdit: (message: MailMessage) => void;
  onDiscard: (message: MailMessage) => void;
  onSaveDraft: () => void;
  onNewMessage: () => void;
}

export interface MailViewProps extends FormProps<MailDraft> {
  snapshot: WorkspaceSnapshot;
  session: CloudSession | null;
  find: FindProps;
  mail: MessageControls;
}

/** A message of the list: its subject, recipient and first line, its state, Edit and Discard. */
function MessageRow({ message, busy, controls }: { message: MailMessage; busy: boolean; controls: MessageControls }) {
  const actions = messageActions(message, controls.passRunning);
  // One being sent, or any queued one while a pass runs, cannot be taken back: its buttons stay,
  // disabled, and say why.
  const waits = actions === "wait";
  const hint = waits ? (message.state === "sending" ? sendingHint : passRunningHint) : undefined;
  return (
    <div class="message-row">
      <Icon name={mailboxIcon(message.mailbox)} size={20} />
      <div>
        <strong>
          <Name text={messageName(message)} />
        </strong>
        <small>
          <Name text={message.to === "" ? message.preview : `${message.to} \u00b7 ${message.preview}`} />
        </small>
      </div>
      <span class="message-state">{message.mailbox === "Drafts" ? "Draft" : messageStateLabel(message)}</span>
      {actions !== "none" && (
        <div class="row-actions">
          <button
            class="secondary-button message-action"
            type="button"
            aria-label={editLabel(message)}
            title={hint}
            disabled={busy || waits}
            onClick={() => controls.onEdit(message)}
          >
            <Icon name="pencil" size={16} />
            Edit
          </button>
          <button
            class="secondary-button message-action"
            type="button"
            aria-label={discardLabel(message)}
            title={hint}
            disabled={busy || waits}
            onClick={() => controls.onDiscard(message)}
          >
            <Icon name="trash" size={16} />
            Discard
          </button>
        </div>
      )}
    </div>
  );
}

function MessageList({ controls, findText }: { controls: MessageControls; findText: string }) {
  const all = controls.messages;
  const shown = useMemo(() => (all === null ? [] : findMessages(all, findText)), [all, findText]);
  if (all === null) return <div class="empty-state">Reading Drafts and the Outbox\u2026</div>;
  if (all.length === 0) return <div class="empty-state">No drafts or queued messages.</div>;
  if (shown.length === 0) return <NoMatches text={findText} />;
  return (
    <div class="message-list">
      {shown.map((message) => (
        <MessageRow key={message.path} message={message} busy={controls.busyPaths.includes(message.path)} controls={controls} />
      ))}
    </div>
  );
}

export function MailView({ snapshot, session, find, mail, draft, onChange, onSubmit, busy }: MailViewProps) {
  const account = session?.mailAccounts?.[0];
  return (
    <div class="content-grid">
      <Panel title="Mail accounts" badge="Primary locked">
        {account && (
          <div class="account-strip">
            <Icon name="mail" size={22} />
            <div>
              <strong>
                <Name text={account.address ?? ""} />
              </strong>
              <small>
                <Name text={account.provider ?? ""} /> cannot be removed from this workspace.
              </small>
            </div>
            <Icon name="lock-keyhole" size={18} />
          </div>
        )}
        <div class="mailbox-list">
          {snapshot.mailboxes.map((mailbox) => (
            <div class="mailbox-item" key={mailbox.name}>
              <span class="mailbox-icon">
                <Icon name={mailboxIcon(mailbox.name)} size={19} />
              </span>
              <div>
                <strong>
                  <Name text={mailbox.name} />
                </strong>
                <small>{mailbox.sync_state}</small>
              </div>
              <span>{mailbox.count}</span>
            </div>
          ))}
        </div>
      </Panel>
      <Panel title="Compose" badge={draft.path === "" ? "Outbox queue" : "Editing a draft"}>
        <form class="compose-form" onSubmit={submitted(onSubmit)} onKeyDown={submitOnEnter}>
          <Field caption="To">
            <input type="text" value={draft.to} onInput={(event) => onChange({ to: textOf(event) })} />
          </Field>
          <Field caption="Subject">
            <input type="text" value={draft.subject} onInput={(event) => onChange({ subject: textOf(event) })} />
          </Field>
          <Field caption="Message">
            <textarea rows={8} value={draft.body} onInput={(event) => onChange({ body: textOf(event) })} />
          </Field>
          <div class="compose-actions">
            <button class="primary-button" type="submit" disabled={busy}>
              <Icon name="send" size={18} />
              Queue message
            </button>
            <button class="secondary-button" type="button" disabled={busy} onClick={mail.onSaveDraft}>
              <Icon name="save" size={18} />
              Save draft
            </button>
            {draft.path !== "" && (
              <button class="secondary-button" type="button" disabled={busy} onClick={mail.onNewMessage}>
                <Icon name="square-pen" size={18} />
                New message
              </button>
            )}
          </div>
        </form>
      </Panel>
      <Panel title="Drafts and Outbox" class="message-panel">
        <FindField {...find} />
        <MessageList controls={mail} findText={find.text} />
      </Panel>
    </div>
  );
}
