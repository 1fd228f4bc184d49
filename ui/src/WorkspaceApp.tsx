import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { noticeLiveness } from "./announce";
import { BrandLockup } from "./BrandMark";
import { invokeCommand } from "./bridge";
import { desktopActions } from "./desktopActions";
import { Icon } from "./icons";
import { createLiveRefresh, workspaceChangedEvent } from "./liveRefresh";
import {
  accountEmail,
  buildSession,
  cloudUrlHint,
  failureText,
  parseCloudUrl,
  platformName,
  primaryMailAddress,
  requestAccountStatus,
  requestSignIn,
  requestSupportTicket,
  signInBody,
  ticketBody,
  ticketSubmittedText,
  type PortalAnswer,
} from "./portal";
import { type RefreshSteps, refreshAfterWrite, refreshSteps, useRunning } from "./running";
import { defaultPortalUrl, defaultRecipient } from "./settings";
import type {
  CloudSession,
  DeviceIdentity,
  DocumentKind,
  SupportSeverity,
  SupportType,
  ViewKey,
  WorkspaceSnapshot,
} from "./types";
import { FilesView } from "./views/FilesView";
import { LoginScreen } from "./views/LoginScreen";
import { MailView } from "./views/MailView";
import { OfficeView } from "./views/OfficeView";
import { SettingsView } from "./views/SettingsView";
import { SupportView } from "./views/SupportView";
import { SyncView } from "./views/SyncView";
import { WorkspaceView } from "./views/WorkspaceView";
import { emptySnapshot, navigationItems, totals as computeTotals, viewLabel } from "./workspace";

function markOnce(name: string) {
  if (typeof performance !== "undefined" && performance.getEntriesByName(name).length === 0) performance.mark(name);
}

/**
 * Moves the keyboard focus to the screen's heading when another view is shown or the user
 * signs in or out, so that screen readers announce where the user now is. Not on the page's
 * first draw: the page keeps the focus where the desktop gives it.
 */
function useHeadingFocus(activeView: ViewKey, signedIn: boolean) {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    document.querySelector<HTMLElement>("h1[tabindex]")?.focus();
  }, [activeView, signedIn]);
}

/**
 * Shows another view from its top, before it is painted: a long list there draws as many rows
 * as reach the place the page is scrolled to.
 */
function useViewFromTop(activeView: ViewKey) {
  useLayoutEffect(() => window.scrollTo(0, 0), [activeView]);
}

export const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";

/** The snapshot's identity line names the account of the session it was taken with. */
function showsOtherAccount(snapshot: WorkspaceSnapshot, stored: CloudSession): boolean {
  return JSON.stringify(snapshot.cloud_session?.account) !== JSON.stringify(stored.account);
}

export function WorkspaceApp() {
  const [activeView, setActiveView] = useState<ViewKey>("workspace");
  const [snapshot, setSnapshot] = useState<WorkspaceSnapshot>(emptySnapshot);
  const [statusMessage, setStatusMessage] = useState("Starting local workspace");
  const [isOnline, setIsOnline] = useState(() => navigator.onLine);
  const [deviceIdentity, setDeviceIdentity] = useState<DeviceIdentity | null>(null);
  const [session, setSession] = useState<CloudSession | null>(null);
  const [baseUrl, setBaseUrl] = useState(defaultPortalUrl);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [documentTitle, setDocumentTitle] = useState("Untitled");
  const [documentKind, setDocumentKind] = useState<DocumentKind>("document");
  const [mailTo, setMailTo] = useState(defaultRecipient);
  const [mailSubject, setMailSubject] = useState("Offline workspace update");
  const [mailBody, setMailBody] = useState("Prepared while offline in Mirovane Offline Workspace.");
  const [supportType, setSupportType] = useState<SupportType>("bug");
  const [supportSeverity, setSupportSeverity] = useState<SupportSeverity>("normal");
  const [supportTitle, setSupportTitle] = useState("");
  const [supportDescription, setSupportDescription] = useState("");
  const [supportSteps, setSupportSteps] = useState("");
  const [supportExpected, setSupportExpected] = useState("");
  const [supportActual, setSupportActual] = useState("");
  const [supportSubmitting, setSupportSubmittingState] = useState(false);
  // Mirrors supportSubmitting for a second submit that arrives before the next draw.
  const submittingRef = useRef(false);
  const signingIn = useRunning();
  const refreshing = useRunning();

  const totals = useMemo(() => computeTotals(snapshot), [snapshot]);
  const desktop = useMemo(() => desktopActions(setStatusMessage), []);
  useHeadingFocus(activeView, session !== null);
  useViewFromTop(activeView);

  function setSupportSubmitting(value: boolean) {
    submittingRef.current = value;
    setSupportSubmittingState(value);
  }

  /** Stores the session built from a portal answer and makes it the one in use. */
  async function persistSession(
    cloudUrl: string,
    token: string,
    answer: PortalAnswer,
    earlier: CloudSession | null,
  ): Promise<CloudSession> {
    const built = buildSession(cloudUrl, token, answer, earlier);
    const stored = await invokeCommand("save_cloud_session", { session: built });
    setSession(stored);
    const address = primaryMailAddress(stored);
    if (address !== "") setMailTo(address);
    return stored;
  }

  /** Asks the portal for the account status and stores it; gives the stored session. */
  async function refreshAccountStatus(current: CloudSession): Promise<CloudSession> {
    const answer = await requestAccountStatus(current);
    return persistSession(current.baseUrl, current.offlineToken, answer, current);
  }

  /** The refresh steps for the session in use: the account status only when online. */
  function stepsFor(current: CloudSession | null): RefreshSteps {
    let stored: CloudSession | null = null;
    let taken: WorkspaceSnapshot | null = null;
    return {
      accountStatus: current && navigator.onLine ? async () => void (stored = await refreshAccountStatus(current)) : null,
      snapshot: async () => {
        taken = await invokeCommand("get_workspace_snapshot");
        setSnapshot(taken);
      },
      stale: () => stored !== null && taken !== null && showsOtherAccount(taken, stored),
    };
  }

  async function refreshWorkspace(current: CloudSession | null): Promise<void> {
    await refreshing.run(async () => {
      const [failed] = await refreshSteps(stepsFor(current));
      setStatusMessage(failed ? `Could not refresh workspace: ${failureText(failed[1])}` : "Workspace refreshed");
    });
  }

  /** After a write: the status refresh and the snapshot, each whatever the other did. */
  function refreshAfterChange(current: CloudSession | null): Promise<string> {
    return refreshing.run(() => refreshAfterWrite(stepsFor(current)));
  }

  async function startWorkspace(): Promise<void> {
    try {
      setDeviceIdentity(await invokeCommand("get_device_identity"));
      const stored = await invokeCommand("load_cloud_session");
      if (stored) {
        setSession(stored);
        setBaseUrl(stored.baseUrl);
        setMailTo(primaryMailAddress(stored) || defaultRecipient);
      }
      const initialized = await invokeCommand("initialize_workspace");
      setSnapshot(initialized);
      setStatusMessage(stored ? "Local workspace ready" : signedOutPrompt);
      if (stored && navigator.onLine) {
        const fresh = await refreshAccountStatus(stored);
        if (showsOtherAccount(initialized, fresh)) setSnapshot(await invokeCommand("get_workspace_snapshot"));
      }
    } catch (failure) {
      setStatusMessage(`Local workspace is not ready: ${failureText(failure)}`);
    }
  }

  // Performance marks for start-up measurements: the first drawn, usable sign-in screen and
  // the first drawn workspace of a signed-in user. Effects run after the frame is painted.
  useEffect(() => {
    if (deviceIdentity && !session) markOnce("mirovane:sign-in-interactive");
  }, [deviceIdentity, session]);
  useEffect(() => {
    if (session && snapshot !== emptySnapshot) markOnce("mirovane:workspace-shown");
  }, [session, snapshot]);

  useEffect(() => {
    // Changes on disk show without a click, once start-up has prepared the workspace; the
    // status message stays as it is.
    const live = createLiveRefresh(async () => {
      setSnapshot(await invokeCommand("get_workspace_snapshot"));
    });
    window.addEventListener(workspaceChangedEvent, live.request);
    void startWorkspace().finally(live.enable);
    const followConnection = () => setIsOnline(navigator.onLine);
    window.addEventListener("online", followConnection);
    window.addEventListener("offline", followConnection);
    return () => {
      window.removeEventListener(workspaceChangedEvent, live.request);
      window.removeEventListener("online", followConnection);
      window.removeEventListener("offline", followConnection);
    };
  }, []);

  async function disconnectDevice(): Promise<void> {
    try {
      await invokeCommand("clear_cloud_session");
    } catch {
      return; // The session stays in use; the message does not change.
    }
    setSession(null);
    await refreshWorkspace(null);
    setStatusMessage("Signed out locally. Files remain on this device.");
  }

  async function createDocument(event: Event): Promise<void> {
    event.preventDefault();
    const title = documentTitle;
    const current = session;
    try {
      await invokeCommand("create_office_document", { kind: documentKind, title });
    } catch (failure) {
      setStatusMessage(`Could not create document: ${failureText(failure)}`);
      return;
    }
    const problems = await refreshAfterChange(current);
    setStatusMessage(`${title === "" ? "Document" : title} created locally${problems}`);
  }

  async function queueMail(event: Event): Promise<void> {
    event.preventDefault();
    const current = session;
    try {
      await invokeCommand("queue_outbox_message", { to: mailTo, subject: mailSubject, body: mailBody });
    } catch (failure) {
      setStatusMessage(`Could not queue message: ${failureText(failure)}`);
      return;
    }
    const problems = await refreshAfterChange(current);
    setStatusMessage(`Message queued in offline outbox${problems}`);
  }

  async function loginWithMirovane(event: Event): Promise<void> {
    event.preventDefault();
    if (!deviceIdentity) {
      setStatusMessage("Device identity is still being prepared");
      return;
    }
    // One sign-in at a time; a cloud URL that is no http(s) address is refused before any request.
    if (signingIn.busy()) return;
    const cloudUrl = baseUrl;
    if (parseCloudUrl(cloudUrl) === null) {
      setStatusMessage(cloudUrlHint);
      return;
    }
    const identity = deviceIdentity;
    const signedIn = await signingIn.run(async () => {
      try {
        const answer = await requestSignIn(cloudUrl, signInBody(email, password, identity, platformName()));
        await persistSession(cloudUrl, answer.offlineToken as string, answer, null);
        return true;
      } catch (failure) {
        setStatusMessage(`Could not sign in: ${failureText(failure)}`);
        return false;
      }
    });
    if (!signedIn) return;
    setPassword("");
    await refreshWorkspace(null);
    setStatusMessage("Mirovane ID connected to this offline workspace");
  }

  async function submitSupportRequest(event: Event): Promise<void> {
    event.preventDefault();
    if (!session) {
      setStatusMessage("Sign in with Mirovane ID before sending support requests");
      return;
    }
    if (!navigator.onLine) {
      setStatusMessage("Support requests need an internet connection. Please try again when online.");
      return;
    }
    if (submittingRef.current) {
      setStatusMessage("Support request is already being submitted");
      return;
    }
    setSupportSubmitting(true);
    try {
      const body = ticketBody(
        {
          supportType,
          supportSeverity,
          supportTitle,
          supportDescription,
          supportSteps,
          supportExpected,
          supportActual,
        },
        snapshot,
        navigator.onLine,
        platformName(),
      );
      const answer = await requestSupportTicket(session, body);
      setSupportTitle("");
      setSupportDescription("");
      setSupportSteps("");
      setSupportExpected("");
      setSupportActual("");
      setStatusMessage(ticketSubmittedText(answer));
    } catch (failure) {
      setStatusMessage(`Could not submit support request: ${failureText(failure)}`);
    } finally {
      setSupportSubmitting(false);
    }
  }

  if (!session) {
    return (
      <LoginScreen
        baseUrl={baseUrl}
        email={email}
        password={password}
        statusMessage={statusMessage}
        deviceIdentity={deviceIdentity}
        signingIn={signingIn.running}
        setBaseUrl={setBaseUrl}
        setEmail={setEmail}
        setPassword={setPassword}
        loginWithMirovane={loginWithMirovane}
      />
    );
  }

  function renderView() {
    switch (activeView) {
      case "mail":
        return (
          <MailView
            snapshot={snapshot}
            session={session}
            mailTo={mailTo}
            mailSubject={mailSubject}
            mailBody={mailBody}
            setMailTo={setMailTo}
            setMailSubject={setMailSubject}
            setMailBody={setMailBody}
            queueMail={queueMail}
          />
        );
      case "files":
        return <FilesView snapshot={snapshot} desktop={desktop} />;
      case "office":
        return (
          <OfficeView
            snapshot={snapshot}
            documentTitle={documentTitle}
            documentKind={documentKind}
            setDocumentTitle={setDocumentTitle}
            setDocumentKind={setDocumentKind}
            createDocument={createDocument}
            desktop={desktop}
          />
        );
      case "sync":
        return <SyncView snapshot={snapshot} />;
      case "support":
        return (
          <SupportView
            supportType={supportType}
            supportSeverity={supportSeverity}
            supportTitle={supportTitle}
            supportDescription={supportDescription}
            supportSteps={supportSteps}
            supportExpected={supportExpected}
            supportActual={supportActual}
            supportSubmitting={supportSubmitting}
            setSupportType={setSupportType}
            setSupportSeverity={setSupportSeverity}
            setSupportTitle={setSupportTitle}
            setSupportDescription={setSupportDescription}
            setSupportSteps={setSupportSteps}
            setSupportExpected={setSupportExpected}
            setSupportActual={setSupportActual}
            submitSupportRequest={submitSupportRequest}
          />
        );
      case "settings":
        return (
          <SettingsView snapshot={snapshot} session={session} disconnectDevice={disconnectDevice} desktop={desktop} />
        );
      default:
        return <WorkspaceView snapshot={snapshot} totals={totals} session={session} />;
    }
  }

  return (
    <div class="app-shell">
      <aside class="sidebar">
        <BrandLockup />
        <nav class="nav-list" aria-label="Workspace navigation">
          {navigationItems.map((item) => (
            <button
              type="button"
              key={item.key}
              class={item.key === activeView ? "active" : undefined}
              aria-current={item.key === activeView ? "page" : undefined}
              onClick={() => setActiveView(item.key)}
            >
              <Icon name={item.icon} size={19} strokeWidth={2.2} />
              <span>{item.label}</span>
            </button>
          ))}
        </nav>
        <div class="sidebar-status">
          <span class={`status-dot ${isOnline ? "online" : "offline"}`} />
          <strong>{isOnline ? "Online" : "Offline"}</strong>
        </div>
      </aside>
      <main class="workspace-surface">
        <header class="topbar">
          <div>
            <p class="eyebrow">Mirovane Offline</p>
            <h1 tabIndex={-1}>{viewLabel(activeView)}</h1>
          </div>
          <div class="topbar-actions">
            <span class="account-pill">
              <Icon name="user-round" size={17} />
              <span>{accountEmail(session)}</span>
            </span>
            <span class="connection-pill">
              <Icon name={isOnline ? "wifi" : "wifi-off"} size={17} />
              {isOnline ? "Connected" : "Offline"}
            </span>
            <button
              class="icon-button"
              type="button"
              aria-label="Refresh workspace"
              disabled={refreshing.running}
              onClick={() => void refreshWorkspace(session)}
            >
              <Icon name="refresh-ccw" size={18} />
            </button>
          </div>
        </header>
        <div class="notice" role="status" aria-live={noticeLiveness(statusMessage)} aria-atomic="true">
          <Icon name="circle-check" size={18} />
          <span>{statusMessage}</span>
        </div>
        {renderView()}
      </main>
    </div>
  );
}
