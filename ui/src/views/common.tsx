import { cloneElement, type ComponentChildren, type VNode } from "preact";
import { documentSyncState, formatModified, formatSize } from "../format";
import { Icon, type IconName } from "../icons";
import type { LocalDocument } from "../types";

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

export function DocumentList({ documents }: { documents: LocalDocument[] }) {
  if (documents.length === 0) return <div class="empty-state">No local documents yet.</div>;
  return (
    <div class="document-list">
      {documents.map((document) => (
        <div class="document-row" key={document.path}>
          <Icon name="file-text" size={22} />
          <div>
            <strong>{document.name}</strong>
            <small>
              {`${document.kind} \u00b7 ${formatSize(document.size_bytes)} \u00b7 ${formatModified(document.modified_at)}`}
            </small>
          </div>
          <span>{documentSyncState(document.sync_state)}</span>
        </div>
      ))}
    </div>
  );
}
