import { mailboxIcon } from "../format";
import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import { Name } from "../names";
import type { CloudSession, WorkspaceSnapshot } from "../types";
import type { MailDraft } from "../workspaceStore";
import { Field, type FormProps, Panel, submitted, textOf } from "./common";

export interface MailViewProps extends FormProps<MailDraft> {
  snapshot: WorkspaceSnapshot;
  session: CloudSession | null;
}

export function MailView({ snapshot, session, draft, onChange, onSubmit, busy }: MailViewProps) {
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
      <Panel title="Compose" badge="Outbox queue">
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
          <button class="primary-button" type="submit" disabled={busy}>
            <Icon name="send" size={18} />
            Queue message
          </button>
        </form>
      </Panel>
    </div>
  );
}
