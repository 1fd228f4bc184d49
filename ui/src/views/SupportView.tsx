import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import { platformName, type SupportFields } from "../portal";
import { appVersion, productName } from "../settings";
import type { SupportSeverity, SupportType } from "../types";
import { Field, Panel, textOf } from "./common";

export interface SupportViewProps extends SupportFields {
  supportSubmitting: boolean;
  setSupportType: (value: SupportType) => void;
  setSupportSeverity: (value: SupportSeverity) => void;
  setSupportTitle: (value: string) => void;
  setSupportDescription: (value: string) => void;
  setSupportSteps: (value: string) => void;
  setSupportExpected: (value: string) => void;
  setSupportActual: (value: string) => void;
  submitSupportRequest: (event: Event) => void;
}

export function SupportView(props: SupportViewProps) {
  return (
    <div class="content-grid">
      <Panel title="Report a bug or request a feature" badge="Tracked by Mirovane">
        <p>
          Send Offline Workspace issues directly to Mirovane support with the app and device context needed for
          troubleshooting.
        </p>
        <form class="compose-form support-form" onSubmit={props.submitSupportRequest} onKeyDown={submitOnEnter}>
          <Field caption="Request type">
            <select
              value={props.supportType}
              onChange={(event) => props.setSupportType(textOf(event) as SupportType)}
            >
              <option value="bug">Bug report</option>
              <option value="feature">Feature request</option>
              <option value="support">Support question</option>
            </select>
          </Field>
          <Field caption="Severity">
            <select
              value={props.supportSeverity}
              onChange={(event) => props.setSupportSeverity(textOf(event) as SupportSeverity)}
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
              value={props.supportTitle}
              onInput={(event) => props.setSupportTitle(textOf(event))}
            />
          </Field>
          <Field caption="Details">
            <textarea
              rows={6}
              required
              minLength={10}
              maxLength={10000}
              value={props.supportDescription}
              onInput={(event) => props.setSupportDescription(textOf(event))}
            />
          </Field>
          <Field caption="Steps to reproduce">
            <textarea
              rows={4}
              maxLength={5000}
              value={props.supportSteps}
              onInput={(event) => props.setSupportSteps(textOf(event))}
            />
          </Field>
          <div class="support-two-column">
            <Field caption="Expected behavior">
              <textarea
                rows={4}
                maxLength={3000}
                value={props.supportExpected}
                onInput={(event) => props.setSupportExpected(textOf(event))}
              />
            </Field>
            <Field caption="Actual behavior">
              <textarea
                rows={4}
                maxLength={3000}
                value={props.supportActual}
                onInput={(event) => props.setSupportActual(textOf(event))}
              />
            </Field>
          </div>
          <p class="support-note">Do not include passwords, recovery codes, or confidential document contents.</p>
          <button class="primary-button" type="submit" disabled={props.supportSubmitting}>
            {props.supportSubmitting ? (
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
            <span>{navigator.onLine ? "Online" : "Offline"}</span>
          </div>
        </div>
      </Panel>
    </div>
  );
}
