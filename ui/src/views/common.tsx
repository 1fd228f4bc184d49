import { cloneElement, type ComponentChildren, type VNode } from "preact";
import { noticeLiveness, type Notice } from "../announce";
import { documentSyncState, formatModified, formatSize } from "../format";
import { useMemo, useRef } from "preact/hooks";
import { Icon, type IconName } from "../icons";
import { rowComponent, useDrawnRows } from "../lists";
import { Name, nameText } from "../names";
import type { LocalDocument } from "../types";
import "./rowActions.css";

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

/** The status notice, a live region: failures are announced at once, the rest politely. */
export function StatusNotice({ notice, icon }: { notice: Notice; icon: IconName }) {
  return (
    <div class="notice" role="status" aria-live={noticeLiveness(notice)} aria-atomic="true">
      <Icon name={icon} size={18} />
      <span>{notice.text}</span>
    </div>
  );
}

/**
 * What the user can do while the workspace folder is gone: make it again. It stands beside the
 * status notice that says so, outside its live region, and stays while the folder is missing.
 */
export interface MakeAgain {
  missing: boolean;
  onMakeAgain: () => void;
  /** The folder is being made. */
  making: boolean;
}

/** The "Make it again" button, while the workspace folder is missing. */
export function MakeAgainButton({ missing, onMakeAgain, making }: MakeAgain) {
  if (!missing) return null;
  return (
    <button class="secondary-button make-again" type="button" disabled={making} onClick={onMakeAgain}>
      <Icon name="folder-open" size={18} />
      Make it again
    </button>
  );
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

/** A double-click on a row, not on one of its buttons (which act on their own clicks). */
export function onRowDoubleClick(action: () => void) {
  return (event: MouseEvent) => {
    if (!(event.target instanceof Element && event.target.closest("button"))) action();
  };
}

type OpenDocument = (document: LocalDocument) => void;

const DocumentRow = rowComponent(
  ({ document, onOpen }: { document: LocalDocument; onOpen?: OpenDocument }) => (
    <div
      class={onOpen ? "document-row with-action" : "document-row"}
      onDblClick={onOpen && onRowDoubleClick(() => onOpen(document))}
    >
      <Icon name="file-text" size={22} />
      <div>
        <strong>
          <Name text={document.name} />
        </strong>
        <small>
          {`${document.kind} \u00b7 ${formatSize(document.size_bytes)} \u00b7 ${formatModified(document.modified_at)}`}
        </small>
      </div>
      <span>{documentSyncState(document.sync_state)}</span>
      {onOpen && (
        <button class="icon-button row-action" type="button" aria-label={`Open ${nameText(document.name)}`} onClick={() => onOpen(document)}>
          <Icon name="external-link" size={18} />
        </button>
      )}
    </div>
  ),
  ({ document: a, onOpen: openA }, { document: b, onOpen: openB }) =>
    openA === openB &&
    a.name === b.name &&
    a.kind === b.kind &&
    a.size_bytes === b.size_bytes &&
    a.modified_at === b.modified_at &&
    a.sync_state === b.sync_state,
);

export function DocumentList({ documents, onOpen }: { documents: LocalDocument[]; onOpen?: OpenDocument }) {
  const [drawn, rest] = useDrawnRows(documents.length);
  // Rows skip redraws, so they all get one lasting callback that calls the newest onOpen.
  const latest = useRef(onOpen);
  latest.current = onOpen;
  const open = useMemo<OpenDocument>(() => (document) => latest.current?.(document), []);
  if (documents.length === 0) return <div class="empty-state">No local documents yet.</div>;
  return (
    <div class="document-list">
      {documents.slice(0, drawn).map((document) => (
        <DocumentRow key={document.path} document={document} onOpen={onOpen ? open : undefined} />
      ))}
      {rest}
    </div>
  );
}
