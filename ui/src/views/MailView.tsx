import { mailboxIcon } from "../format";
import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import type { CloudSession, WorkspaceSnapshot } from "../types";
import { Field, Panel, textOf } from "./common";

export interface MailViewProps {
  snapshot: WorkspaceSnapshot;
  session: CloudSession | null;
  mailTo: string;
  mailSubject: string;
  mailBody: string;
  setMailTo: (value: string) => void;
  setMailSubject: (value: string) => void;
  setMailBody: (value: string) => void;
  queueMail: (event: Event) => void;
}

export function MailView(props: MailViewProps) {
  const account = props.session?.mailAccounts?.[0];
  return (
    <div class="content-grid">
      <Panel title="Mail accounts" badge="Primary locked">
        {account && (
          <div class="account-strip">
            <Icon name="mail" size={22} />
            <div>
              <strong>{account.address}</strong>
              <small>{`${account.provider ?? ""} cannot be removed from this workspace.`}</small>
            </div>
            <Icon name="lock-keyhole" size={18} />
          </div>
        )}
        <div class="mailbox-list">
          {props.snapshot.mailboxes.map((mailbox) => (
            <div class="mailbox-item" key={mailbox.name}>
              <span class="mailbox-icon">
                <Icon name={mailboxIcon(mailbox.name)} size={19} />
              </span>
              <div>
                <strong>{mailbox.name}</strong>
                <small>{mailbox.sync_state}</small>
              </div>
              <span>{mailbox.count}</span>
            </div>
          ))}
        </div>
      </Panel>
      <Panel title="Compose" badge="Outbox queue">
        <form class="compose-form" onSubmit={props.queueMail} onKeyDown={submitOnEnter}>
          <Field caption="To">
            <input type="text" value={props.mailTo} onInput={(event) => props.setMailTo(textOf(event))} />
          </Field>
          <Field caption="Subject">
            <input type="text" value={props.mailSubject} onInput={(event) => props.setMailSubject(textOf(event))} />
          </Field>
          <Field caption="Message">
            <textarea rows={8} value={props.mailBody} onInput={(event) => props.setMailBody(textOf(event))} />
          </Field>
          <button class="primary-button" type="submit">
            <Icon name="send" size={18} />
            Queue message
          </button>
        </form>
      </Panel>
    </div>
  );
}
