import type { ComponentChildren } from "preact";
import type { Notice } from "../announce";
import { BrandLockup } from "../BrandMark";
import { Icon } from "../icons";
import { signinPlaceholder } from "../settings";
import type { SignInDraft } from "../workspaceStore";
import { Field, type FormProps, StatusNotice, submitted, textOf } from "./common";

export interface LoginScreenProps extends FormProps<SignInDraft> {
  notice: Notice;
  /** The device identity is read and the workspace can take a session. */
  ready: boolean;
  /** The banners of the conditions that last (a vanished workspace folder, say). */
  conditions: ComponentChildren;
  /** Back to the workspace, when the form was opened to sign in again over it. */
  onBack?: () => void;
}

export function LoginScreen({ draft, onChange, onSubmit, busy, notice, ready, conditions, onBack }: LoginScreenProps) {
  return (
    <main class="login-screen">
      <section class="login-card">
        <BrandLockup light />
        <div>
          <p class="eyebrow">Managed desktop access</p>
          <h1 tabIndex={-1}>Sign in with your Mirovane ID</h1>
          <p>
            This workspace is linked to the Mirovane cloud platform. Your Mirovane Mail account is added
            automatically and remains the primary account.
          </p>
        </div>
        <form class="compose-form" onSubmit={submitted(onSubmit)}>
          <Field caption="Mirovane cloud URL">
            <input type="text" value={draft.baseUrl} onInput={(event) => onChange({ baseUrl: textOf(event) })} />
          </Field>
          <Field caption="Mirovane ID">
            <input
              type="email"
              value={draft.email}
              placeholder={signinPlaceholder}
              onInput={(event) => onChange({ email: textOf(event) })}
            />
          </Field>
          <Field caption="Password">
            <input type="password" value={draft.password} onInput={(event) => onChange({ password: textOf(event) })} />
          </Field>
          <button class="primary-button" type="submit" disabled={!ready || busy}>
            <Icon name={busy ? "refresh-ccw" : "key-round"} size={18} />
            {busy ? "Connecting..." : "Connect this device"}
          </button>
        </form>
        {onBack && (
          <button class="secondary-button back-to-workspace" type="button" onClick={onBack}>
            <Icon name="monitor-check" size={18} />
            Back to the workspace
          </button>
        )}
        <div class="status-area">
          {conditions}
          <StatusNotice notice={notice} neutral="server" />
        </div>
      </section>
    </main>
  );
}
