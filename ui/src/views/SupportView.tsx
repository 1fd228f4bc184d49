import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import { platformName } from "../portal";
import { appVersion, productName } from "../settings";
import type { SupportSeverity, SupportType } from "../types";
import type { SupportDraft } from "../workspaceStore";
import { Field, type FormProps, Panel, submitted, textOf } from "./common";

export interface SupportViewProps extends FormProps<SupportDraft> {
  /** Whether the desktop has a connection, for the attached diagnostics. */
  online: boolean;
}

export function SupportView({ draft, onChange, onSubmit, busy, online }: SupportViewProps) {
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
        <div class="diagnostic-list">
          <div>
            <strong>Application</strong>
            <span>{`${productName} ${appVersion}`}</span>
          </div>
          <div>
            <strong>Device</strong>
            <span>{platformName()}</span>
          </div>
          <div>
            <strong>Connection</strong>
            <span>{online ? "Online" : "Offline"}</span>
          </div>
        </div>
      </Panel>
    </div>
  );
}
