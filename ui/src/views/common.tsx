import type { ComponentChildren } from "preact";
import { documentSyncState, formatModified, formatSize } from "../format";
import { Icon, type IconName } from "../icons";
import type { LocalDocument } from "../types";
import "./rowActions.css";

export function Panel(props: { title: string; badge?: string; class?: string; children?: ComponentChildren }) {
  return (
    <section class={props.class ? `panel ${props.class}` : "panel"}>
      <div class="panel-heading">
        <h2>{props.title}</h2>
        {props.badge !== undefined && <span class="status-badge">{props.badge}</span>}
      </div>
      {props.children}
    </section>
  );
}

/** A form field: its caption first, its control after it. */
export function Field(props: { caption: string; children: ComponentChildren }) {
  return (
    <label>
      {props.caption}
      {props.children}
    </label>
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
      <small>{props.detail}</small>
    </article>
  );
}

export function AdapterCard(props: { icon: IconName; title: string; detail: string }) {
  return (
    <article class="adapter-card">
      <Icon name={props.icon} size={22} />
      <div>
        <h3>{props.title}</h3>
        <p>{props.detail}</p>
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

export function DocumentList({ documents, onOpen }: { documents: LocalDocument[]; onOpen?: (document: LocalDocument) => void }) {
  if (documents.length === 0) return <div class="empty-state">No local documents yet.</div>;
  return (
    <div class="document-list">
      {documents.map((document) => (
        <div
          class={onOpen ? "document-row with-action" : "document-row"}
          key={document.path}
          onDblClick={onOpen && onRowDoubleClick(() => onOpen(document))}
        >
          <Icon name="file-text" size={22} />
          <div>
            <strong>{document.name}</strong>
            <small>
              {`${document.kind} \u00b7 ${formatSize(document.size_bytes)} \u00b7 ${formatModified(document.modified_at)}`}
            </small>
          </div>
          <span>{documentSyncState(document.sync_state)}</span>
          {onOpen && (
            <button
              class="icon-button row-action"
              type="button"
              aria-label={`Open ${document.name}`}
              onClick={() => onOpen(document)}
            >
              <Icon name="external-link" size={18} />
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
