import {
  type FileStorageDraft,
  folderAddressPlaceholder,
  passwordStoredPlaceholder,
  securityChange,
  securityChoices,
  type MailServerDraft,
} from "../delivery";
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
  /** The mail part's "Check connection": the mail server, as stored once its part is saved. */
  onCheckMail: () => void;
  /** The storage part's "Check connection": the WebDAV folder, as stored once its part is saved. */
  onCheckFiles: () => void;
  /** What an empty Sender stands for: the account's own address, shown by the rule for names. */
  senderPlaceholder: string;
}

/**
 * Where queued work is delivered: the mail server messages are submitted to, and the storage (a
 * WebDAV folder) documents are uploaded to. "Save" stores the whole panel; each part's "Check
 * connection" tries its own server, named apart for assistive technologies. The buttons wait
 * while any of them runs.
 */
export function DeliveryPanel(props: DeliveryPanelProps) {
  const { draft, onChange, onSubmit, busy, stored, onCheckMail, onCheckFiles, senderPlaceholder } = props;
  const { mail, files } = draft;
  const editMail = (change: Partial<MailServerDraft>) => onChange({ mail: { ...mail, ...change } });
  const editFiles = (change: Partial<FileStorageDraft>) => onChange({ files: { ...files, ...change } });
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
            aria-label="Check connection to the mail server"
            disabled={busy || mail.host.trim() === ""}
            onClick={onCheckMail}
          >
            <Icon name="plug-zap" size={18} />
            Check connection
          </button>
        </fieldset>
        <fieldset class="delivery-part">
          <legend>File storage</legend>
          <Field caption="Folder address">
            <input
              type="url"
              autoComplete="off"
              autoCapitalize="off"
              spellcheck={false}
              value={files.url}
              placeholder={folderAddressPlaceholder}
              onInput={(event) => editFiles({ url: textOf(event) })}
            />
          </Field>
          <Field caption="User name">
            <input
              type="text"
              autoComplete="off"
              autoCapitalize="off"
              spellcheck={false}
              value={files.username}
              onInput={(event) => editFiles({ username: textOf(event) })}
            />
          </Field>
          <Field caption="Password">
            <input
              type="password"
              autoComplete="new-password"
              value={files.password}
              placeholder={stored?.files?.passwordStored ? passwordStoredPlaceholder : undefined}
              onInput={(event) => editFiles({ password: textOf(event) })}
            />
          </Field>
          <button
            class="secondary-button delivery-check"
            type="button"
            aria-label="Check connection to the storage"
            disabled={busy || files.url.trim() === ""}
            onClick={onCheckFiles}
          >
            <Icon name="plug-zap" size={18} />
            Check connection
          </button>
        </fieldset>
        <button class="primary-button" type="submit" disabled={busy}>
          <Icon name="save" size={18} />
          Save
        </button>
      </form>
    </Panel>
  );
}
