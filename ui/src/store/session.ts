// The session slice: the device identity, the cloud session in use, the connection as the
// desktop and the portal show it, and the forms that talk to the portal (sign-in, support).
// Which answer wins: an account status asked for under a session that has since been replaced
// (by a sign-in or a sign-out) is not stored.
import { invokeCommand } from "../bridge";
import {
  accountEmail,
  buildSession,
  cloudUrlHint,
  failureText,
  parseCloudUrl,
  platformName,
  type PortalAnswer,
  portalFailureKind,
  primaryMailAddress,
  requestAccountStatus,
  requestSignIn,
  requestSupportTicket,
  signInBody,
  type SupportFields,
  ticketBody,
  ticketSubmittedText,
} from "../portal";
import { defaultPortalUrl, defaultRecipient } from "../settings";
import type { CloudSession, DeviceIdentity, WorkspaceSnapshot } from "../types";
import { type Core, counting } from "./core";
import { error, info, success } from "./notices";
import type { Parts } from "./parts";

export const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";
export const signInAgainPrompt = "Sign in again with your Mirovane ID to reconnect this device";
export const keyringNotAnsweringText = "The desktop keyring is not answering; the account stays as it was until it does.";

export interface SignInDraft {
  baseUrl: string;
  email: string;
  password: string;
}

export type SupportDraft = SupportFields;

/** How the last call to the portal went: it answered, or it could not be reached; null before any. */
export type PortalReach = "reached" | "unreachable" | null;

export interface SessionState {
  /** Null until it has been read. */
  identity: DeviceIdentity | null;
  /** The session in use; null while signed out. */
  current: CloudSession | null;
  /** The device identity or the stored session could not be read: no sign-in is possible. */
  startFailed: boolean;
  /** Whether the desktop has a connection, as its online and offline events last said. */
  online: boolean;
  portal: PortalReach;
  /** The portal refused the session's token: the sign-in has ended until the user signs in again. */
  tokenRefused: boolean;
  /** The user asked to sign in again: the sign-in form shows over the workspace. */
  signingInAgain: boolean;
  /** A token lookup gave up because the desktop keyring did not answer, and none has answered since. */
  keyringSilent: boolean;
  /** Grows each time the session in use is replaced by a sign-in or a sign-out. */
  generation: number;
  signInDraft: SignInDraft;
  supportDraft: SupportDraft;
  signingIn: number;
  submitting: number;
}

export const initialSignInDraft: SignInDraft = { baseUrl: defaultPortalUrl, email: "", password: "" };

export const initialSupportDraft: SupportDraft = {
  supportType: "bug",
  supportSeverity: "normal",
  supportTitle: "",
  supportDescription: "",
  supportSteps: "",
  supportExpected: "",
  supportActual: "",
};

export function initialSession(online: boolean): SessionState {
  return {
    identity: null,
    current: null,
    startFailed: false,
    online,
    portal: null,
    tokenRefused: false,
    signingInAgain: false,
    keyringSilent: false,
    generation: 0,
    signInDraft: initialSignInDraft,
    supportDraft: initialSupportDraft,
    signingIn: 0,
    submitting: 0,
  };
}

/** What the connection pill, the sidebar and Support's diagnostics say. */
export type Connection = "online" | "offline" | "unreachable";

/**
 * Online only while the desktop says so and the last portal call did not fail for the network;
 * offline when the desktop says offline; otherwise the portal cannot be reached.
 */
export function connection(session: Pick<SessionState, "online" | "portal">): Connection {
  if (!session.online) return "offline";
  return session.portal === "unreachable" ? "unreachable" : "online";
}

/** The snapshot's identity line names the account of the session it was taken with. */
export function showsOtherAccount(snapshot: WorkspaceSnapshot, stored: CloudSession): boolean {
  return JSON.stringify(snapshot.cloud_session?.account) !== JSON.stringify(stored.account);
}

export interface SessionParts {
  /** Stores the session built from a portal answer and makes it the one in use. */
  persistSession(cloudUrl: string, token: string, answer: PortalAnswer, earlier: CloudSession | null): Promise<CloudSession>;
  /**
   * Asks the portal for the account status and stores it; gives the stored session, or null
   * when the session was replaced while the portal answered (nothing is stored then).
   */
  refreshAccountStatus(current: CloudSession): Promise<CloudSession | null>;
  /** A token lookup answered: the keyring speaks again. */
  keyringAnswered(): void;
  start(): Promise<void>;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
  signInAgain(): void;
  cancelSignInAgain(): void;
  sendSupportTicket(): Promise<void>;
  setOnline(online: boolean): void;
  keyringNotAnswering(): void;
}

export function createSession(core: Core, parts: Parts): SessionParts {
  const session = () => core.get().session;
  const update = (change: Partial<SessionState>) => core.update("session", change);

  /**
   * Runs one call to the portal and keeps how it went: a failure to reach it, or, for a call
   * with the session's token, whether the portal took the token.
   */
  async function portalCall<T>(work: () => Promise<T>, withToken: boolean): Promise<T> {
    try {
      const answer = await work();
      update(withToken ? { portal: "reached", tokenRefused: false } : { portal: "reached" });
      return answer;
    } catch (failure) {
      const kind = portalFailureKind(failure);
      if (kind === "unreachable") update({ portal: "unreachable" });
      else if (kind === "tokenRefused" && withToken) update({ portal: "reached", tokenRefused: true });
      else if (kind !== null) update({ portal: "reached" });
      throw failure;
    }
  }

  async function persistSession(cloudUrl: string, token: string, answer: PortalAnswer, earlier: CloudSession | null) {
    const built = buildSession(cloudUrl, token, answer, earlier);
    const stored = await invokeCommand("save_cloud_session", { session: built });
    update({ current: stored, keyringSilent: false });
    const address = primaryMailAddress(stored);
    if (address !== "") parts.mail.offerRecipient(address);
    return stored;
  }

  async function refreshAccountStatus(current: CloudSession): Promise<CloudSession | null> {
    const asked = session().generation;
    const answer = await portalCall(() => requestAccountStatus(current), true);
    if (session().generation !== asked) return null;
    return persistSession(current.baseUrl, current.offlineToken, answer, current);
  }

  /** Reads the device identity and the stored session, prepares the workspace, refreshes the account. */
  async function startWorkspace(): Promise<void> {
    let stored: CloudSession | null;
    try {
      update({ identity: await invokeCommand("get_device_identity") });
      stored = await invokeCommand("load_cloud_session");
    } catch (failure) {
      update({ startFailed: true });
      parts.notices.tell(error(`Local workspace is not ready: ${failureText(failure)}`));
      return;
    }
    try {
      if (stored) {
        update({ current: stored, signInDraft: { ...session().signInDraft, baseUrl: stored.baseUrl } });
        parts.mail.offerRecipient(primaryMailAddress(stored) || defaultRecipient);
      }
      const initialized = await parts.documents.takeSnapshot("initialize_workspace");
      parts.notices.tell(stored ? success("Local workspace ready") : info(signedOutPrompt));
      if (stored && session().online) {
        const fresh = await refreshAccountStatus(stored);
        if (fresh && showsOtherAccount(initialized, fresh)) await parts.documents.takeSnapshot("get_workspace_snapshot");
      }
    } catch (failure) {
      parts.notices.tell(error(`Local workspace is not ready: ${failureText(failure)}`));
    }
  }

  return {
    persistSession,
    refreshAccountStatus,

    keyringAnswered() {
      if (session().keyringSilent) update({ keyringSilent: false });
    },

    start: startWorkspace,

    async signIn() {
      const { startFailed, identity } = session();
      if (startFailed) return;
      if (!identity) {
        parts.notices.tell(error("Device identity is still being prepared"));
        return;
      }
      // One sign-in at a time; a cloud URL that is no http(s) address is refused before any request.
      if (session().signingIn > 0) return;
      const { baseUrl: cloudUrl, email, password } = session().signInDraft;
      if (parseCloudUrl(cloudUrl) === null) {
        parts.notices.tell(info(cloudUrlHint)); // A hint on what to type, said politely.
        return;
      }
      const signedIn = await counting(core, "session", "signingIn", async () => {
        try {
          const answer = await portalCall(() => requestSignIn(cloudUrl, signInBody(email, password, identity, platformName())), false);
          update({ generation: session().generation + 1 });
          await persistSession(cloudUrl, answer.offlineToken, answer, null);
          return true;
        } catch (failure) {
          parts.notices.tell(error(`Could not sign in: ${failureText(failure)}`));
          return false;
        }
      });
      if (!signedIn) return;
      update({ signInDraft: { ...session().signInDraft, password: "" }, tokenRefused: false, signingInAgain: false });
      await parts.documents.refreshWorkspace(null);
      parts.notices.tell(success("Mirovane ID connected to this offline workspace"));
    },

    /** Forgets the session on this device; the files stay. */
    async signOut() {
      try {
        await invokeCommand("clear_cloud_session");
      } catch (failure) {
        parts.notices.tell(error(`Could not sign out: ${failureText(failure)}`)); // The session stays in use.
        return;
      }
      update({ current: null, generation: session().generation + 1, tokenRefused: false, signingInAgain: false, portal: null });
      parts.delivery.forget();
      await parts.documents.refreshWorkspace(null);
      parts.notices.tell(success("Signed out locally. Files remain on this device."));
    },

    /** "Sign in again" on a sign-in that has ended: the form, its address filled in; the workspace stays as it is. */
    signInAgain() {
      const current = session().current;
      if (!current) return;
      update({ signingInAgain: true, signInDraft: { baseUrl: current.baseUrl, email: accountEmail(current), password: "" } });
      parts.notices.tell(info(signInAgainPrompt));
    },

    cancelSignInAgain() {
      if (session().signingInAgain) update({ signingInAgain: false });
    },

    async sendSupportTicket() {
      const current = session().current;
      if (!current) {
        parts.notices.tell(error("Sign in with Mirovane ID before sending support requests"));
        return;
      }
      if (!session().online) {
        parts.notices.tell(error("Support requests need an internet connection. Please try again when online."));
        return;
      }
      if (session().submitting > 0) {
        parts.notices.tell(error("Support request is already being submitted"));
        return;
      }
      await counting(core, "session", "submitting", async () => {
        try {
          const { snapshot } = core.get().documents;
          const body = ticketBody(session().supportDraft, snapshot, session().online, platformName());
          const answer = await portalCall(() => requestSupportTicket(current, body), true);
          update({
            supportDraft: {
              ...session().supportDraft,
              supportTitle: "",
              supportDescription: "",
              supportSteps: "",
              supportExpected: "",
              supportActual: "",
            },
          });
          parts.notices.tell(success(ticketSubmittedText(answer)));
        } catch (failure) {
          parts.notices.tell(error(`Could not submit support request: ${failureText(failure)}`));
        }
      });
    },

    setOnline(online) {
      if (online !== session().online) update({ online });
    },

    /** The desktop keyring did not answer a token lookup: said while it lasts; the session in use stays. */
    keyringNotAnswering() {
      update({ keyringSilent: true });
    },
  };
}
