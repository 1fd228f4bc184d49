import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import { Name } from "../names";
import { environmentNames, platformName, type TicketEnvironment, ticketEnvironment, ticketTags } from "../portal";
import { productName } from "../settings";
import type { SupportSeverity, SupportType, WorkspaceSnapshot } from "../types";
import type { SupportDraft } from "../workspaceStore";
import { Field, type FormProps, Panel, submitted, textOf } from "./common";

export interface SupportViewProps extends FormProps<SupportDraft> {
  /** The connection in words, as the connection pill says it. */
  connection: string;
  /** The workspace whose folder and adapters a ticket names. */
  snapshot: WorkspaceSnapshot;
}

/**
 * Every field a ticket carries besides the form's own, as the panel shows it: each entry of its
 * environment (taken from the same function that builds the ticket) and its labels.
 */
export function attachedEntries(snapshot: WorkspaceSnapshot, connection: string, type: SupportType): { name: string; value: string }[] {
  const environment = ticketEnvironment(snapshot, true, platformName());
  const shown: Record<keyof TicketEnvironment, string> = {
    ...environment,
    appVersion: `${productName} ${environment.appVersion}`,
    online: connection,
  };
  const entries = (Object.keys(environmentNames) as (keyof TicketEnvironment)[]).map((key) => ({ name: environmentNames[key], value: shown[key] }));
  return [...entries, { name: "Labels", value: ticketTags(type).join(", ") }];
}

export function SupportView({ draft, onChange, onSubmit, busy, connection, snapshot }: SupportViewProps) {
  return (
    <div class="content-grid">
      <Panel title="Report a bug or request a feature" badge="Tracked by Mirovane">
        <p>
          Send Offline Workspace issues directly to Mirovane support with the app and device context needed for
          troubleshooting.
        </p>
        <form class="compose-form support-form" onSubmit={submitted(onSubmit)} onKeyDown={submitOnEnter}>
          <Field caption="Request type">
            <select
              value={draft.supportType}
              onChange={(event) => onChange({ supportType: textOf(event) as SupportType })}
            >
              <option value="bug">Bug report</option>
              <option value="feature">Feature request</option>
              <option value="support">Support question</option>
            </select>
          </Field>
          <Field caption="Severity">
            <select
              value={draft.supportSeverity}
              onChange={(event) => onChange({ supportSeverity: textOf(event) as SupportSeverity })}
            >
              <option value="normal">Normal</option>
              <option value="low">Low</option>
              <option value="high">High</option>
              <option value="critical">Critical</option>
            </select>
          </Field>
          <Field caption="Summary">
            <input
              type="text"
              required
              minLength={5}
              maxLength={180}
              value={draft.supportTitle}
              onInput={(event) => onChange({ supportTitle: textOf(event) })}
            />
          </Field>
          <Field caption="Details">
            <textarea
              rows={6}
              required
              minLength={10}
              maxLength={10000}
              value={draft.supportDescription}
              onInput={(event) => onChange({ supportDescription: textOf(event) })}
            />
          </Field>
          <Field caption="Steps to reproduce">
            <textarea
              rows={4}
              maxLength={5000}
              value={draft.supportSteps}
              onInput={(event) => onChange({ supportSteps: textOf(event) })}
            />
          </Field>
          <div class="support-two-column">
            <Field caption="Expected behavior">
              <textarea
                rows={4}
                maxLength={3000}
                value={draft.supportExpected}
                onInput={(event) => onChange({ supportExpected: textOf(event) })}
              />
            </Field>
            <Field caption="Actual behavior">
              <textarea
                rows={4}
                maxLength={3000}
                value={draft.supportActual}
                onInput={(event) => onChange({ supportActual: textOf(event) })}
              />
            </Field>
          </div>
          <p class="support-note">Do not include passwords, recovery codes, or confidential document contents.</p>
          <button class="primary-button" type="submit" disabled={busy}>
            {busy ? (
              <>
                <Icon name="refresh-ccw" size={18} />
                Submitting...
              </>
            ) : (
              <>
                <Icon name="bug" size={18} />
                Submit to Mirovane support
              </>
            )}
          </button>
        </form>
      </Panel>
      <Panel title="What gets attached" badge="Diagnostics">
        <p>Each report carries these with what you type in the form, and nothing else.</p>
        <div class="diagnostic-list">
          {attachedEntries(snapshot, connection, draft.supportType).map(({ name, value }) => (
            <div key={name}>
              <strong>{name}</strong>
              <span>
                <Name text={value} />
              </span>
            </div>
          ))}
        </div>
      </Panel>
    </div>
  );
}
