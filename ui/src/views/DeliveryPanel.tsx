import { passwordStoredPlaceholder, securityChange, securityChoices, type MailServerDraft } from "../delivery";
import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import { nameText } from "../names";
import type { DeliverySettings, MailSecurity } from "../types";
import type { DeliveryDraft } from "../workspaceStore";
import { Field, type FormProps, Panel, submitted, textOf } from "./common";
import "./delivery.css";

export interface DeliveryPanelProps extends FormProps<DeliveryDraft> {
  /** The settings as stored; null until read. */
  stored: DeliverySettings | null;
  /** "Check connection": the mail server, as stored once the draft is saved. */
  onCheck: () => void;
  /** What an empty Sender stands for: the account's own address, shown by the rule for names. */
  senderPlaceholder: string;
}

/**
 * Where queued work is delivered: the mail server messages are submitted to. "Save" stores the
 * whole panel; "Check connection" tries the mail server. Both wait while either runs.
 */
export function DeliveryPanel({ draft, onChange, onSubmit, busy, stored, onCheck, senderPlaceholder }: DeliveryPanelProps) {
  const mail = draft.mail;
  const editMail = (change: Partial<MailServerDraft>) => onChange({ mail: { ...mail, ...change } });
  return (
    <Panel title="Delivery" class="delivery-panel">
      <form class="compose-form delivery-form" noValidate onSubmit={submitted(onSubmit)} onKeyDown={submitOnEnter}>
        <fieldset class="delivery-part">
          <legend>Outgoing mail</legend>
          <Field caption="Mail server">
            <input
              type="text"
              autoComplete="off"
              autoCapitalize="off"
              spellcheck={false}
              value={mail.host}
              onInput={(event) => editMail({ host: textOf(event) })}
            />
          </Field>
          <div class="delivery-two-column">
            <Field caption="Port">
              <input
                type="number"
                min={1}
                max={65535}
                step={1}
                inputMode="numeric"
                value={mail.port}
                onInput={(event) => editMail({ port: textOf(event) })}
              />
            </Field>
            <Field caption="Security">
              <select
                value={mail.security}
                onChange={(event) => editMail(securityChange(mail, textOf(event) as MailSecurity))}
              >
                {securityChoices.map(({ value, label }) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </Field>
          </div>
          <Field caption="User name">
            <input
              type="text"
              autoComplete="off"
              autoCapitalize="off"
              spellcheck={false}
              value={mail.username}
              onInput={(event) => editMail({ username: textOf(event) })}
            />
          </Field>
          <Field caption="Password">
            <input
              type="password"
              autoComplete="new-password"
              value={mail.password}
              placeholder={stored?.mail?.passwordStored ? passwordStoredPlaceholder : undefined}
              onInput={(event) => editMail({ password: textOf(event) })}
            />
          </Field>
          <Field caption="Sender">
            <input
              type="text"
              autoComplete="off"
              autoCapitalize="off"
              spellcheck={false}
              value={mail.from}
              placeholder={senderPlaceholder === "" ? undefined : nameText(senderPlaceholder)}
              onInput={(event) => editMail({ from: textOf(event) })}
            />
          </Field>
          <button
            class="secondary-button delivery-check"
            type="button"
            disabled={busy || mail.host.trim() === ""}
            onClick={onCheck}
          >
            <Icon name="plug-zap" size={18} />
            Check connection
          </button>
        </fieldset>
        {/* The file storage documents are uploaded to (WebDAV) comes here, as a part of its own. */}
        <button class="primary-button" type="submit" disabled={busy}>
          <Icon name="save" size={18} />
          Save
        </button>
      </form>
    </Panel>
  );
}
