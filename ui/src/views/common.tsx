import { cloneElement, type ComponentChildren, type VNode } from "preact";
import { type NoticeAction, noticeActionLabels, noticeLiveness, type Notice, toneIcon } from "../announce";
import { newNameLabel, renameLabel, trashLabel, withoutExtension } from "../documents";
import { findDocuments, findPlaceholder, noMatchesText } from "../find";
import { documentSyncState, formatModified, formatSize } from "../format";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { Icon, type IconName } from "../icons";
import { rowComponent, useDrawnRows } from "../lists";
import { Name, nameText } from "../names";
import type { LocalDocument } from "../types";
import type { Condition } from "../workspaceStore";
import "./rowActions.css";
import "./find.css";

/** A panel with its heading; `actions`, buttons for the whole panel, go beside its badge. */
export function Panel(props: {
  title: string;
  badge?: string;
  class?: string;
  actions?: ComponentChildren;
  children?: ComponentChildren;
}) {
  const badge = props.badge !== undefined && <span class="status-badge">{props.badge}</span>;
  return (
    <section class={props.class ? `panel ${props.class}` : "panel"}>
      <div class="panel-heading">
        <h2>{props.title}</h2>
        {props.actions === undefined ? (
          badge
        ) : (
          <div class="panel-heading-actions">
            {badge}
            {props.actions}
          </div>
        )}
      </div>
      {props.children}
    </section>
  );
}

/**
 * A form field: its caption first, its control after it. The control is also named by the
 * caption alone: WebKit's accessibility tree otherwise names it from the whole label, its own
 * value or placeholder included.
 */
export function Field(props: { caption: string; children: VNode }) {
  return (
    <label>
      {props.caption}
      {cloneElement(props.children, { "aria-label": props.caption })}
    </label>
  );
}

/** What a form view is given: the draft the user is typing, and what to do with it. */
export interface FormProps<D> {
  draft: D;
  /** Takes the fields that changed. */
  onChange: (change: Partial<D>) => void;
  onSubmit: () => void;
  /** The form's action is under way. */
  busy: boolean;
}

/** A form's submit handler: the page stays where it is and `action` runs. */
export function submitted(action: () => void) {
  return (event: Event) => {
    event.preventDefault();
    action();
  };
}

/**
 * The status notice, a live region: failures are announced at once, the rest politely. Its tone
 * gives it its colours and icon (`neutral` for the rest); the one action that helps, when the
 * notice offers one, stands beside it, outside the live region.
 */
export function StatusNotice({ notice, neutral, onAction }: { notice: Notice; neutral: IconName; onAction?: (action: NoticeAction) => void }) {
  const action = notice.action;
  return (
    <div class="notice-bar">
      <div class={`notice tone-${notice.tone}`} role="status" aria-live={noticeLiveness(notice)} aria-atomic="true">
        <Icon name={toneIcon(notice.tone, neutral)} size={18} />
        <span>{notice.text}</span>
      </div>
      {action && onAction && (
        <button class="secondary-button notice-action" type="button" onClick={() => onAction(action)}>
          {noticeActionLabels[action]}
        </button>
      )}
    </div>
  );
}

/** The action a banner offers, and how it is shown. */
export type ConditionAction = NonNullable<Condition["action"]>;

const conditionIcons: Record<Condition["key"], IconName> = {
  missing: "folder-open",
  keyring: "key-round",
  tokenRefused: "user-round",
  unreachable: "cloud-off",
  offline: "wifi-off",
  watch: "refresh-ccw",
};

const conditionActions: Record<ConditionAction, { label: string; icon: IconName }> = {
  makeAgain: { label: "Make it again", icon: "folder-open" },
  signInAgain: { label: "Sign in again", icon: "key-round" },
  retryRefresh: { label: "Retry now", icon: "refresh-ccw" },
};

/**
 * The conditions that last, a banner each, above the status notice: each stays while its
 * condition holds, whatever the notice says meanwhile. A banner that comes is announced
 * (assertively for a failure); its action (making the folder again, say) waits while `busy`
 * says it runs.
 */
export function Conditions(props: { conditions: readonly Condition[]; onAction: (action: ConditionAction) => void; busy: (action: ConditionAction) => boolean }) {
  return (
    <div class="conditions" aria-live="polite">
      {props.conditions.map((condition) => (
        <div key={condition.key} class={`banner tone-${condition.tone} is-${condition.key}`} role={condition.tone === "error" ? "alert" : undefined}>
          <Icon name={toneIcon(condition.tone, conditionIcons[condition.key])} size={18} />
          <span>{condition.text}</span>
          {condition.action && (
            <ConditionButton action={condition.action} busy={props.busy(condition.action)} onAction={props.onAction} />
          )}
        </div>
      ))}
    </div>
  );
}

function ConditionButton({ action, busy, onAction }: { action: ConditionAction; busy: boolean; onAction: (action: ConditionAction) => void }) {
  const { label, icon } = conditionActions[action];
  const kind = action === "makeAgain" ? " make-again" : "";
  return (
    <button class={`secondary-button banner-action${kind}`} type="button" disabled={busy} onClick={() => onAction(action)}>
      <Icon name={icon} size={18} />
      {label}
    </button>
  );
}

/** What the Undo toast offers, while it does, and what it is told of the pointer and the focus. */
export interface UndoControls {
  /** The offer shown; null while there is nothing to undo. */
  offer: { id: number; text: string } | null;
  onUndo: () => void;
  onDismiss: () => void;
  /** The pointer or the focus came onto the toast: its time stands still. */
  onPause: () => void;
  /** Both have left it: its time goes on. */
  onResume: () => void;
}

/**
 * The Undo toast, over the foot of the window, so that nothing moves when it comes or goes. Its
 * time stands still while the pointer or the focus is on it; Escape or its close button
 * dismisses it. A focus it held when it goes moves to the view's heading.
 */
export function UndoToast({ offer, onUndo, onDismiss, onPause, onResume }: UndoControls) {
  const toast = useRef<HTMLDivElement>(null);
  const on = useRef({ pointer: false, focus: false });
  const held = useRef(false);
  const follow = () => {
    const now = on.current.pointer || on.current.focus;
    if (now === held.current) return;
    held.current = now;
    if (now) onPause();
    else onResume();
  };
  useLayoutEffect(() => {
    // A new offer starts with its own time: what the pointer and the focus did to the last one is forgotten.
    on.current = { pointer: toast.current?.matches(":hover") ?? false, focus: toast.current?.contains(document.activeElement) ?? false };
    held.current = false;
    if (offer) follow();
  }, [offer?.id]);
  /** Before the toast goes: a focus inside it moves to the view's heading. */
  const leaving = (run: () => void) => () => {
    if (toast.current?.contains(document.activeElement)) document.querySelector<HTMLElement>("h1[tabindex]")?.focus();
    run();
  };
  return (
    <div class="toast-region" aria-live="polite">
      {offer && (
        <div
          ref={toast}
          class="toast"
          onMouseEnter={() => ((on.current.pointer = true), follow())}
          onMouseLeave={() => ((on.current.pointer = false), follow())}
          onFocusIn={() => ((on.current.focus = true), follow())}
          onFocusOut={(event) => {
            if (toast.current?.contains(event.relatedTarget as Node | null)) return;
            on.current.focus = false;
            follow();
          }}
        >
          <span>{offer.text}</span>
          <button class="secondary-button undo-button" type="button" onClick={leaving(onUndo)}>
            <Icon name="undo-2" size={18} />
            Undo
          </button>
          <button class="icon-button toast-close" type="button" aria-label="Dismiss" title="Dismiss" onClick={leaving(onDismiss)}>
            <Icon name="x" size={18} />
          </button>
        </div>
      )}
    </div>
  );
}

/** A view's Find field: the text typed, its changes, and the view's name for the placeholder. */
export interface FindProps {
  text: string;
  onChange: (text: string) => void;
  viewName: string;
}

/** The Find field above a view's list; Escape empties it and leaves the focus in it. */
export function FindField({ text, onChange, viewName }: FindProps) {
  return (
    <div class="find-field">
      <Icon name="search" size={18} />
      <input
        type="search"
        aria-label="Find"
        placeholder={findPlaceholder(viewName)}
        autocomplete="off"
        spellcheck={false}
        value={text}
        onInput={(event) => onChange(textOf(event))}
        onKeyDown={(event) => {
          if (event.key !== "Escape" || event.isComposing) return;
          event.preventDefault();
          if (text !== "") onChange("");
        }}
      />
    </div>
  );
}

/** What a list says when its Find text matches none of its rows. */
export function NoMatches({ text }: { text: string }) {
  return <div class="empty-state">{noMatchesText(text)}</div>;
}

/** The current text of the control an input event came from. */
export function textOf(event: Event): string {
  return (event.currentTarget as HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement).value;
}

export function MetricCard(props: { icon: IconName; label: string; value: number; detail: string }) {
  return (
    <article class="metric-card">
      <Icon name={props.icon} size={23} />
      <span>{props.label}</span>
      <strong>{props.value}</strong>
      <small>
        <Name text={props.detail} />
      </small>
    </article>
  );
}

export function AdapterCard(props: { icon: IconName; title: string; detail: string }) {
  return (
    <article class="adapter-card">
      <Icon name={props.icon} size={22} />
      <div>
        <h3>{props.title}</h3>
        <p>
          <Name text={props.detail} />
        </p>
      </div>
    </article>
  );
}

/** A double-click on a row, not on one of its controls (which act on their own). */
export function onRowDoubleClick(action: () => void) {
  return (event: MouseEvent) => {
    if (!(event.target instanceof Element && event.target.closest("button, input, form"))) action();
  };
}

type OpenDocument = (document: LocalDocument) => void;

/** Renaming documents and moving them to the Trash, as the Files and Office views offer it. */
export interface DocumentEdits {
  /** Renames within the folder; gives the renamed document, or null when it was refused (and told). */
  onRename: (document: LocalDocument, name: string) => Promise<LocalDocument | null>;
  /** Moves to the Trash; gives whether it was moved (a refusal is told). */
  onTrash: (document: LocalDocument) => Promise<boolean>;
  /** The documents whose rename or move is under way, by path: their buttons wait. */
  busyPaths: readonly string[];
}

/** What a row's buttons call: lasting callbacks, as rows skip redraws. */
interface RowActions {
  open: OpenDocument;
  startRename: (document: LocalDocument) => void;
  rename: (document: LocalDocument, name: string) => void;
  cancelRename: (document: LocalDocument) => void;
  editName: (text: string) => void;
  trash: (document: LocalDocument) => void;
}

interface DocumentRowProps {
  document: LocalDocument;
  actions: RowActions;
  opens: boolean;
  edits: boolean;
  /** The text of the row's rename field while it is being renamed; null otherwise. */
  renaming: string | null;
  busy: boolean;
}

/** The inline rename field of a row: Enter (or Save) renames, Escape (or Cancel) leaves it. */
function RenameForm({ document, text, busy, actions }: { document: LocalDocument; text: string; busy: boolean; actions: RowActions }) {
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const save = () => {
    if (!busy) actions.rename(document, text);
  };
  return (
    <form
      class="rename-form"
      onSubmit={(event) => {
        event.preventDefault();
        save();
      }}
    >
      <input
        ref={field}
        type="text"
        aria-label={newNameLabel(document.name)}
        value={text}
        onInput={(event) => actions.editName(textOf(event))}
        onKeyDown={(event) => {
          if (event.isComposing) return;
          if (event.key === "Enter") {
            event.preventDefault();
            save();
          } else if (event.key === "Escape") {
            event.preventDefault();
            actions.cancelRename(document);
          }
        }}
      />
      <button class="secondary-button rename-action" type="submit" disabled={busy}>
        Save
      </button>
      <button class="secondary-button rename-action" type="button" onClick={() => actions.cancelRename(document)}>
        Cancel
      </button>
    </form>
  );
}

const DocumentRow = rowComponent(
  ({ document, actions, opens, edits, renaming, busy }: DocumentRowProps) => (
    <div
      class={opens || edits ? "document-row with-action" : "document-row"}
      onDblClick={opens ? onRowDoubleClick(() => actions.open(document)) : undefined}
    >
      <Icon name="file-text" size={22} />
      <div>
        {renaming === null ? (
          <strong>
            <Name text={document.name} />
          </strong>
        ) : (
          <RenameForm document={document} text={renaming} busy={busy} actions={actions} />
        )}
        <small>
          <span>{`${document.kind} \u00b7 ${formatSize(document.size_bytes)} \u00b7 `}</span>
          <time>{formatModified(document.modified_at)}</time>
        </small>
      </div>
      <span>{documentSyncState(document.sync_state)}</span>
      {(opens || edits) && (
        <div class="row-actions">
          {opens && (
            <button class="icon-button row-action" type="button" aria-label={`Open ${nameText(document.name)}`} onClick={() => actions.open(document)}>
              <Icon name="external-link" size={18} />
            </button>
          )}
          {edits && (
            <button
              class="icon-button row-action"
              type="button"
              aria-label={renameLabel(document.name)}
              title="Rename"
              disabled={busy || renaming !== null}
              onClick={() => actions.startRename(document)}
            >
              <Icon name="pencil" size={18} />
            </button>
          )}
          {edits && (
            <button
              class="icon-button row-action"
              type="button"
              aria-label={trashLabel(document.name)}
              title="Move to Trash"
              disabled={busy}
              onClick={() => actions.trash(document)}
            >
              <Icon name="trash" size={18} />
            </button>
          )}
        </div>
      )}
    </div>
  ),
  (a, b) =>
    a.actions === b.actions &&
    a.opens === b.opens &&
    a.edits === b.edits &&
    a.renaming === b.renaming &&
    a.busy === b.busy &&
    a.document.path === b.document.path &&
    a.document.name === b.document.name &&
    a.document.kind === b.document.kind &&
    a.document.size_bytes === b.document.size_bytes &&
    a.document.modified_at === b.document.modified_at &&
    a.document.sync_state === b.document.sync_state,
);

/** Where the focus goes once the list is redrawn after a rename or a move to the Trash. */
type FocusWish =
  /** The button so named, once the row of `gone` (the name before a rename) has left. */
  | { label: string; gone: string | null }
  /** The Move-to-Trash button of the row now at `index`, once the row of `gone` has left. */
  | { index: number; gone: string };

function buttonNamed(scope: Element, label: string): HTMLButtonElement | undefined {
  return [...scope.querySelectorAll("button")].find((button) => button.getAttribute("aria-label") === label);
}

export interface DocumentListProps {
  documents: readonly LocalDocument[];
  onOpen?: OpenDocument;
  /** Rename and Move to Trash on each row. */
  edits?: DocumentEdits;
  /** The Find text the list is narrowed by. */
  findText?: string;
}

export function DocumentList({ documents, onOpen, edits, findText = "" }: DocumentListProps) {
  const shown = useMemo(() => findDocuments(documents, findText), [documents, findText]);
  const [drawn, rest] = useDrawnRows(shown.length);
  const [renaming, setRenaming] = useState<{ path: string; text: string } | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const focusWish = useRef<FocusWish | null>(null);
  // Rows skip redraws, so they all get lasting callbacks that call the newest props.
  const latest = useRef({ onOpen, edits, shown });
  latest.current = { onOpen, edits, shown };
  const actions = useMemo<RowActions>(
    () => ({
      open: (document) => latest.current.onOpen?.(document),
      startRename: (document) => {
        focusWish.current = null;
        setRenaming({ path: document.path, text: withoutExtension(document.name) });
      },
      editName: (text) => setRenaming((now) => now && { ...now, text }),
      cancelRename: (document) => {
        focusWish.current = { label: renameLabel(document.name), gone: null };
        setRenaming(null);
      },
      rename: (document, name) => {
        void latest.current.edits?.onRename(document, name).then((renamed) => {
          if (!renamed) return; // Refused and told; the field stays for another try.
          focusWish.current = { label: renameLabel(renamed.name), gone: renamed.path === document.path ? null : document.path };
          setRenaming((now) => (now?.path === document.path ? null : now));
        });
      },
      trash: (document) => {
        const index = latest.current.shown.indexOf(document);
        void latest.current.edits?.onTrash(document).then((trashed) => {
          if (trashed) focusWish.current = { index, gone: document.path };
        });
      },
    }),
    [],
  );

  // After a redraw: the focus goes where the last rename or move wished, once the list shows
  // its outcome (the rename field gone, the old row gone, the button enabled again); to the
  // Find field when the row wished for is not shown.
  useEffect(() => {
    const wish = focusWish.current;
    const scope = list.current?.closest(".panel");
    if (!wish || !scope || renaming !== null) return;
    if (wish.gone !== null && shown.some((document) => document.path === wish.gone)) return;
    let target: HTMLButtonElement | undefined;
    if ("label" in wish) {
      target = buttonNamed(scope, wish.label);
    } else {
      const rows = scope.querySelectorAll(".document-row");
      const row = rows[Math.min(wish.index, rows.length - 1)];
      target = row?.querySelector<HTMLButtonElement>(".row-actions button:last-child") ?? undefined;
    }
    if (target?.disabled) return;
    focusWish.current = null;
    (target ?? scope.querySelector<HTMLInputElement>('input[aria-label="Find"]'))?.focus();
  });

  if (documents.length === 0) {
    return (
      <div class="empty-state" ref={list}>
        No local documents yet.
      </div>
    );
  }
  if (shown.length === 0) {
    return (
      <div class="empty-state" ref={list}>
        {noMatchesText(findText)}
      </div>
    );
  }
  return (
    <div class="document-list" ref={list}>
      {shown.slice(0, drawn).map((document) => (
        <DocumentRow
          key={document.path}
          document={document}
          actions={actions}
          opens={onOpen !== undefined}
          edits={edits !== undefined}
          renaming={renaming?.path === document.path ? renaming.text : null}
          busy={edits?.busyPaths.includes(document.path) ?? false}
        />
      ))}
      {rest}
    </div>
  );
}
