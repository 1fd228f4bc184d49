import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { BrandLockup } from "./BrandMark";
import { desktopActions } from "./desktopActions";
import type { FindView } from "./find";
import { Icon } from "./icons";
import { Name } from "./names";
import { accountEmail, primaryMailAddress } from "./portal";
import { dismissesUndo, type ShortcutAction, shortcutFor } from "./shortcuts";
import type { ViewKey } from "./types";
import { useWorkspace } from "./useWorkspace";
import {
  type ConditionAction,
  Conditions,
  type DocumentEdits,
  type FindProps,
  type FormProps,
  StatusNotice,
  UndoToast,
} from "./views/common";
import { FilesView } from "./views/FilesView";
import { LoginScreen } from "./views/LoginScreen";
import { MailView } from "./views/MailView";
import { OfficeView } from "./views/OfficeView";
import { SettingsView } from "./views/SettingsView";
import { ShortcutsDialog } from "./views/ShortcutsDialog";
import { SupportView } from "./views/SupportView";
import { SyncView } from "./views/SyncView";
import { WorkspaceView } from "./views/WorkspaceView";
import { emptySnapshot, navigationItems, totals as computeTotals, viewLabel } from "./workspace";
import {
  busy as busyOf,
  conditions as conditionsOf,
  connection as connectionOf,
  type Connection,
  draftOf,
  type Drafts,
  type FormName,
  type Scheduler,
  signInEndedIdentity,
  signInStatus,
  type WorkspaceState,
  type WorkspaceStore,
} from "./workspaceStore";

function markOnce(name: string) {
  if (typeof performance !== "undefined" && performance.getEntriesByName(name).length === 0) performance.mark(name);
}

/** Where the focus goes once `view` is drawn, instead of its heading; null for the heading. */
type FocusWish = RefObject<{ view: ViewKey; focus: () => HTMLElement | null } | null>;

/**
 * Moves the keyboard focus to the screen's heading when another view is shown or the user
 * signs in or out, so that screen readers announce where the user now is; to the field a
 * shortcut asked for when it did (`wish`). Not on the page's first draw: the page keeps the
 * focus where the desktop gives it.
 */
function useHeadingFocus(activeView: ViewKey, signedIn: boolean, wish: FocusWish) {
  const first = useRef(true);
  // In the commit that shows the view, not after the paint: a key pressed or a field focused
  // right after the view appears keeps the focus it was given.
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    // A wish for another view (shown by a later key press) waits for it.
    const wished = wish.current?.view === activeView ? wish.current : null;
    if (wished) wish.current = null;
    if (!wished?.focus()) document.querySelector<HTMLElement>("h1[tabindex]")?.focus();
  }, [activeView, signedIn]);
}

/** Focuses the field named `label` of the view shown; gives it, or null when there is none. */
function focusField(label: string, select = false): HTMLInputElement | null {
  const field = document.querySelector<HTMLInputElement>(`.workspace-surface input[aria-label="${label}"]`);
  field?.focus();
  if (select) field?.select();
  return field;
}

/**
 * The keyboard shortcuts (shortcuts.ts): closing the window at any time, the others while
 * `active` (signed in, the "Keyboard shortcuts" dialog closed); `openShortcuts` opens the dialog.
 */
function useShortcuts(workspace: WorkspaceStore, active: boolean, wish: FocusWish, openShortcuts: () => void) {
  // Listening from the draw itself, not after the paint: a key pressed right after the dialog
  // closes already acts.
  useLayoutEffect(() => {
    /** Shows `view` with the focus in the field `focus` gives (at once when it already shows). */
    const showThen = (view: ViewKey, focus: () => HTMLElement | null) => {
      if (workspace.get().view.shown === view) {
        wish.current = null;
        focus();
      } else {
        wish.current = { view, focus };
        workspace.show(view);
      }
    };
    /** Does what a shortcut does; gives whether the page took the key. */
    const run = (action: ShortcutAction): boolean => {
      switch (action.do) {
        case "find":
          return focusField("Find", true) !== null;
        case "newDocument":
          showThen("office", () => focusField("File name", true));
          return true;
        case "newMessage":
          // A fresh form only when it holds nothing typed: a message being written stays as it
          // is (startMessage), and the focus goes to its "To" field either way.
          workspace.startMessage();
          showThen("mail", () => focusField("To"));
          return true;
        case "refresh":
          if (!busyOf(workspace.get()).refresh) void workspace.refresh();
          return true;
        case "undo":
          // Only while its Undo is offered; otherwise the key is the web view's.
          if (workspace.get().notices.undo === null) return false;
          void workspace.undo();
          return true;
        case "show":
          wish.current = null;
          workspace.show(action.view);
          return true;
        case "shortcuts":
          openShortcuts();
          return true;
        case "closeWindow":
          // The web view's "close" signal, which the shell answers by closing the window. WebKit
          // lets a page close its window when it has no earlier page to go back to, as here.
          window.close();
          return true;
      }
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      // Escape dismisses the Undo while it is offered (a field that takes Escape itself comes first).
      if (active && dismissesUndo(event) && workspace.get().notices.undo !== null) {
        event.preventDefault();
        workspace.dismissUndo();
        return;
      }
      const shortcut = shortcutFor(event, event.target);
      if (!shortcut || (!active && shortcut.action.do !== "closeWindow")) return;
      if (run(shortcut.action)) event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [workspace, active, wish, openShortcuts]);
}

/**
 * The "Keyboard shortcuts" dialog: whether it shows, and the calls that open and close it.
 * Closing it returns the focus to where it was when it opened.
 */
function useShortcutsDialog(): [boolean, () => void, () => void] {
  const [open, setOpen] = useState(false);
  const returnTo = useRef<Element | null>(null);
  const [openDialog] = useState(() => () => {
    returnTo.current = document.activeElement;
    setOpen(true);
  });
  const [closeDialog] = useState(() => () => setOpen(false));
  useEffect(() => {
    if (open || !returnTo.current) return;
    const target = returnTo.current;
    returnTo.current = null;
    if (target instanceof HTMLElement && target.isConnected) target.focus();
    else document.querySelector<HTMLElement>("h1[tabindex]")?.focus();
  }, [open]);
  return [open, openDialog, closeDialog];
}

/**
 * Shows another view from its top, before it is painted: a long list there draws as many rows
 * as reach the place the page is scrolled to.
 */
function useViewFromTop(activeView: ViewKey) {
  useLayoutEffect(() => window.scrollTo(0, 0), [activeView]);
}

/**
 * The stored delivery settings are read each time the Settings view is shown, as it is drawn
 * (not after the paint), so the read is asked before anything the user does there.
 */
function useDeliverySettings(activeView: ViewKey, signedIn: boolean, load: () => Promise<void>) {
  useLayoutEffect(() => {
    if (signedIn && activeView === "settings") void load();
  }, [activeView, signedIn, load]);
}

/**
 * Performance marks for start-up measurements: the first drawn, usable sign-in screen and the
 * first drawn workspace of a signed-in user. Effects run after the frame is painted.
 */
function useStartupMarks({ session: { identity, current }, documents: { snapshot } }: WorkspaceState) {
  useEffect(() => {
    if (identity && !current) markOnce("mirovane:sign-in-interactive");
  }, [identity, current]);
  useEffect(() => {
    if (current && snapshot !== emptySnapshot) markOnce("mirovane:workspace-shown");
  }, [current, snapshot]);
}

/** The connection as the pill says it, with its icon. */
const connectionLooks: Record<Connection, { icon: "wifi" | "wifi-off" | "cloud-off"; pill: string; word: string }> = {
  online: { icon: "wifi", pill: "Connected", word: "Online" },
  offline: { icon: "wifi-off", pill: "Offline", word: "Offline" },
  unreachable: { icon: "cloud-off", pill: "Can't reach Mirovane", word: "Can't reach Mirovane" },
};

/** The window's page. `scheduler` runs the store's timers (tests give their own clock). */
export function WorkspaceApp({ scheduler }: { scheduler?: Scheduler } = {}) {
  const [state, workspace] = useWorkspace(scheduler);
  const activeView = state.view.shown;
  const { snapshot } = state.documents;
  const { current: session, signingInAgain } = state.session;
  const connection = connectionOf(state.session);
  const busy = busyOf(state);
  const totals = useMemo(() => computeTotals(snapshot), [snapshot]);
  const desktop = useMemo(() => desktopActions(workspace.tell), [workspace]);
  const focusWish: FocusWish = useRef(null);
  const signedIn = session !== null && !signingInAgain;
  useHeadingFocus(activeView, signedIn, focusWish);
  const [shortcutsShown, openShortcuts, closeShortcuts] = useShortcutsDialog();
  useShortcuts(workspace, signedIn && !shortcutsShown, focusWish, openShortcuts);
  useViewFromTop(activeView);
  useStartupMarks(state);
  useDeliverySettings(activeView, signedIn, workspace.loadDeliverySettings);

  const submits: Record<FormName, () => Promise<void>> = {
    signIn: workspace.signIn,
    document: workspace.createDocument,
    mail: workspace.queueMessage,
    support: workspace.sendSupportTicket,
    delivery: workspace.saveDeliverySettings,
  };
  /** One form's draft, its changes and its action. */
  function form<F extends FormName>(name: F): FormProps<Drafts[F]> {
    return {
      draft: draftOf(state, name),
      onChange: (change) => workspace.edit(name, change),
      onSubmit: () => void submits[name](),
      busy: busy[name],
    };
  }

  /** A view's Find field: its text, kept in the store, and its changes. */
  function find(view: FindView): FindProps {
    return { text: state.view.find[view], onChange: (text) => workspace.setFind(view, text), viewName: viewLabel(view) };
  }

  const edits: DocumentEdits = {
    onRename: workspace.renameDocument,
    onTrash: workspace.trashDocument,
    busyPaths: state.documents.busyPaths,
  };

  const conditions = conditionsOf(state);
  const conditionBusy = (action: ConditionAction) => (action === "makeAgain" ? busy.makeAgain : action === "retryRefresh" && busy.refresh);

  if (!session || signingInAgain) {
    // The account's own conditions are what the sign-in screen is there to end.
    const shown = conditions.filter((condition) => condition.key !== "tokenRefused" && condition.key !== "unreachable");
    return (
      <LoginScreen
        {...form("signIn")}
        {...signInStatus(state)}
        conditions={<Conditions conditions={shown} onAction={workspace.act} busy={conditionBusy} />}
        onBack={signingInAgain ? workspace.cancelSignInAgain : undefined}
      />
    );
  }
  const banners = <Conditions conditions={conditions} onAction={workspace.act} busy={conditionBusy} />;

  const undo = state.notices.undo;

  function renderView(session: NonNullable<typeof state.session.current>) {
    switch (activeView) {
      case "mail":
        return (
          <MailView
            snapshot={snapshot}
            session={session}
            find={find("mail")}
            mail={{
              messages: state.mail.messages,
              busyPaths: state.mail.busyPaths,
              passRunning: state.delivery.syncing,
              onEdit: (message) => void workspace.editMessage(message),
              onDiscard: (message) => void workspace.discardMessage(message),
              onSaveDraft: () => void workspace.saveDraft(),
              onNewMessage: () => workspace.newMessage(),
            }}
            {...form("mail")}
          />
        );
      case "files":
        return <FilesView snapshot={snapshot} desktop={desktop} find={find("files")} edits={edits} />;
      case "office":
        return <OfficeView snapshot={snapshot} desktop={desktop} find={find("office")} edits={edits} {...form("document")} />;
      case "sync":
        return (
          <SyncView
            snapshot={snapshot}
            find={find("sync")}
            sync={{
              syncing: state.delivery.syncing,
              busyJobs: state.delivery.busyJobs,
              records: state.delivery.jobRecords,
              onShown: () => void workspace.loadJobRecords(),
              onSyncNow: () => void workspace.syncNow(),
              onRetry: (job) => void workspace.retryJob(job),
              onMarkSent: (job) => void workspace.markJobSent(job),
              onRemove: (job) => void workspace.removeJob(job),
            }}
          />
        );
      case "support":
        return <SupportView connection={connectionLooks[connection].word} snapshot={snapshot} {...form("support")} />;
      case "settings":
        return (
          <SettingsView
            snapshot={snapshot}
            session={session}
            onSignOut={() => void workspace.signOut()}
            desktop={desktop}
            delivery={{
              ...form("delivery"),
              stored: state.delivery.stored,
              checks: state.delivery.checks,
              onCheck: (part) => void workspace.checkPart(part),
              senderPlaceholder: primaryMailAddress(session),
            }}
          />
        );
      default:
        return (
          <WorkspaceView
            snapshot={snapshot}
            totals={totals}
            session={session}
            identity={state.session.tokenRefused ? signInEndedIdentity : snapshot.status.identity_status}
          />
        );
    }
  }

  const look = connectionLooks[connection];
  return (
    <div class="app-shell">
      <aside class="sidebar" inert={shortcutsShown}>
        <BrandLockup />
        <nav class="nav-list" aria-label="Workspace navigation">
          {navigationItems.map((item) => (
            <button
              type="button"
              key={item.key}
              class={item.key === activeView ? "active" : undefined}
              aria-current={item.key === activeView ? "page" : undefined}
              onClick={() => workspace.show(item.key)}
            >
              <Icon name={item.icon} size={19} strokeWidth={2.2} />
              <span>{item.label}</span>
            </button>
          ))}
        </nav>
        <div class="sidebar-status">
          <span class={`status-dot ${connection}`} />
          <strong>{look.word}</strong>
        </div>
      </aside>
      <main class="workspace-surface" inert={shortcutsShown}>
        <header class="topbar">
          <div>
            <p class="eyebrow">Mirovane Offline</p>
            <h1 tabIndex={-1}>{viewLabel(activeView)}</h1>
          </div>
          <div class="topbar-actions">
            <span class="account-pill">
              <Icon name="user-round" size={17} />
              <span>
                <Name text={accountEmail(session)} />
              </span>
            </span>
            <span class={`connection-pill is-${connection}`}>
              <Icon name={look.icon} size={17} />
              {look.pill}
            </span>
            <button
              class="icon-button"
              type="button"
              aria-label="Refresh workspace"
              disabled={busy.refresh}
              onClick={() => void workspace.refresh()}
            >
              <Icon name="refresh-ccw" size={18} />
            </button>
          </div>
        </header>
        <div class="status-area">
          {banners}
          <StatusNotice notice={state.notices.status} neutral="info" onAction={workspace.act} />
        </div>
        {renderView(session)}
      </main>
      <div class="toast-layer" inert={shortcutsShown}>
        <UndoToast
          offer={undo}
          onUndo={() => void workspace.undo()}
          onDismiss={workspace.dismissUndo}
          onPause={workspace.pauseUndo}
          onResume={workspace.resumeUndo}
        />
      </div>
      {shortcutsShown && <ShortcutsDialog onClose={closeShortcuts} />}
    </div>
  );
}
