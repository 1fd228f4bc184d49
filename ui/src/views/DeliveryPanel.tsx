import { noticeLiveness, toneIcon } from "../announce";
import {
  type DeliveryPart,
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
import type { PartCheck } from "../store/delivery";
import type { DeliveryDraft } from "../workspaceStore";
import { Field, type FormProps, Panel, submitted, textOf } from "./common";
import "./delivery.css";

export interface DeliveryPanelProps extends FormProps<DeliveryDraft> {
  /** The settings as stored; null until read. */
  stored: DeliverySettings | null;
  /** Each part's "Check connection" and what it found, while its part holds what was checked. */
  checks: Record<DeliveryPart, PartCheck | null>;
  /** A part's "Check connection": the part as typed; nothing is stored. */
  onCheck: (part: DeliveryPart) => void;
  /** What an empty Sender stands for: the account's own address, shown by the rule for names. */
  senderPlaceholder: string;
}

/**
 * Where queued work is delivered: the mail server messages are submitted to, and the storage (a
 * WebDAV folder) documents are uploaded to. "Save" stores what was typed; each part's "Check
 * connection" tries its part as typed, named apart for assistive technologies, and says what it
 * found beside itself. The buttons wait while any of them runs.
 */
export function DeliveryPanel(props: DeliveryPanelProps) {
  const { draft, onChange, onSubmit, busy, stored, checks, onCheck, senderPlaceholder } = props;
  const { mail, files } = draft;
  const editMail = (change: Partial<MailServerDraft>) => onChange({ mail: { ...mail, ...change } });
  const editFiles = (change: Partial<FileStorageDraft>) => onChange({ files: { ...files, ...change } });
  return (
    <Panel title="Delivery" class="delivery-panel">
      <form class="compose-form delivery-form" noValidate onSubmit={submitted(onSubmit)} onKeyDown={submitOnEnter}>
        <fieldset class="delivery-part">
          <legend>Outgoing mail</legend>
          <TextField caption="Mail server" value={mail.host} onText={(host) => editMail({ host })} />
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
          <TextField caption="User name" value={mail.username} onText={(username) => editMail({ username })} />
          <PasswordField
            value={mail.password}
            stored={stored?.mail?.passwordStored === true}
            onText={(password) => editMail({ password })}
          />
          <TextField
            caption="Sender"
            value={mail.from}
            placeholder={senderPlaceholder === "" ? undefined : nameText(senderPlaceholder)}
            onText={(from) => editMail({ from })}
          />
          <CheckRow
            label="Check connection to the mail server"
            disabled={busy || mail.host.trim() === ""}
            onClick={() => onCheck("mail")}
            check={checks.mail}
          />
        </fieldset>
        <fieldset class="delivery-part">
          <legend>File storage</legend>
          <TextField
            caption="Folder address"
            url
            value={files.url}
            placeholder={folderAddressPlaceholder}
            onText={(url) => editFiles({ url })}
          />
          <TextField caption="User name" value={files.username} onText={(username) => editFiles({ username })} />
          <PasswordField
            value={files.password}
            stored={stored?.files?.passwordStored === true}
            onText={(password) => editFiles({ password })}
          />
          <CheckRow
            label="Check connection to the storage"
            disabled={busy || files.url.trim() === ""}
            onClick={() => onCheck("files")}
            check={checks.files}
          />
        </fieldset>
        <button class="primary-button" type="submit" disabled={busy}>
          <Icon name="save" size={18} />
          Save
        </button>
      </form>
    </Panel>
  );
}

/** A field for a name (or, with `url`, an address) taken as typed: no completion, capitals or spelling marks. */
function TextField(props: { caption: string; url?: boolean; value: string; placeholder?: string; onText: (text: string) => void }) {
  const { caption, url = false, value, placeholder, onText } = props;
  const asTyped = {
    autoComplete: "off",
    autoCapitalize: "off",
    spellcheck: false,
    value,
    placeholder,
    onInput: (event: Event) => onText(textOf(event)),
  } as const;
  return <Field caption={caption}>{url ? <input type="url" {...asTyped} /> : <input type="text" {...asTyped} />}</Field>;
}

/** A part's password: never shown back; its placeholder says when one is stored. */
function PasswordField(props: { value: string; stored: boolean; onText: (text: string) => void }) {
  return (
    <Field caption="Password">
      <input
        type="password"
        autoComplete="new-password"
        value={props.value}
        placeholder={props.stored ? passwordStoredPlaceholder : undefined}
        onInput={(event) => props.onText(textOf(event))}
      />
    </Field>
  );
}

/**
 * A part's "Check connection", named after the server it tries, and beside it what the check
 * found: a live region of its own, a failure announced at once.
 */
function CheckRow(props: { label: string; disabled: boolean; onClick: () => void; check: PartCheck | null }) {
  const result = props.check?.result ?? null;
  const checking = props.check !== null && result === null;
  return (
    <div class="delivery-check-row">
      <button class="secondary-button delivery-check" type="button" aria-label={props.label} disabled={props.disabled} onClick={props.onClick}>
        <Icon name="plug-zap" size={18} />
        Check connection
      </button>
      <p class={`check-result${result ? ` tone-${result.tone}` : ""}`} aria-live="polite" aria-atomic="true">
        {checking && "Checking\u2026"}
        {result && (
          <>
            <Icon name={toneIcon(result.tone, "info")} size={18} />
            <span role={noticeLiveness(result) === "assertive" ? "alert" : undefined}>{result.text}</span>
          </>
        )}
      </p>
    </div>
  );
}
