import { BrandLockup } from "../BrandMark";
import { noticeLiveness } from "../announce";
import { Icon } from "../icons";
import { signinPlaceholder } from "../settings";
import type { DeviceIdentity } from "../types";
import { Field, textOf } from "./common";

export interface LoginScreenProps {
  baseUrl: string;
  email: string;
  password: string;
  statusMessage: string;
  deviceIdentity: DeviceIdentity | null;
  /** A sign-in request is under way. */
  signingIn?: boolean;
  setBaseUrl: (value: string) => void;
  setEmail: (value: string) => void;
  setPassword: (value: string) => void;
  loginWithMirovane: (event: Event) => void;
}

export function LoginScreen(props: LoginScreenProps) {
  const notice = props.deviceIdentity ? props.statusMessage : "Preparing device identity";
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
        <form class="compose-form" onSubmit={props.loginWithMirovane}>
          <Field caption="Mirovane cloud URL">
            <input type="text" value={props.baseUrl} onInput={(event) => props.setBaseUrl(textOf(event))} />
          </Field>
          <Field caption="Mirovane ID">
            <input
              type="email"
              value={props.email}
              placeholder={signinPlaceholder}
              onInput={(event) => props.setEmail(textOf(event))}
            />
          </Field>
          <Field caption="Password">
            <input type="password" value={props.password} onInput={(event) => props.setPassword(textOf(event))} />
          </Field>
          <button class="primary-button" type="submit" disabled={props.deviceIdentity === null || props.signingIn}>
            <Icon name={props.signingIn ? "refresh-ccw" : "key-round"} size={18} />
            {props.signingIn ? "Connecting..." : "Connect this device"}
          </button>
        </form>
        <div class="notice" role="status" aria-live={noticeLiveness(notice)} aria-atomic="true">
          <Icon name="server" size={18} />
          <span>{notice}</span>
        </div>
      </section>
    </main>
  );
}
