import type { DesktopActions } from "../desktopActions";
import { Icon } from "../icons";
import { submitOnEnter } from "../keyboard";
import type { DocumentKind, WorkspaceSnapshot } from "../types";
import type { DocumentDraft } from "../workspaceStore";
import {
  type DocumentEdits,
  DocumentList,
  Field,
  FindField,
  type FindProps,
  type FormProps,
  Panel,
  submitted,
  textOf,
} from "./common";

const documentKinds: { kind: DocumentKind; label: string }[] = [
  { kind: "document", label: "Text" },
  { kind: "spreadsheet", label: "Sheet" },
  { kind: "presentation", label: "Slides" },
];

export interface OfficeViewProps extends FormProps<DocumentDraft> {
  snapshot: WorkspaceSnapshot;
  desktop: DesktopActions;
  find: FindProps;
  edits: DocumentEdits;
}

export function OfficeView({ snapshot, desktop, find, edits, draft, onChange, onSubmit, busy }: OfficeViewProps) {
  return (
    <div class="content-grid">
      <Panel title="New OpenDocument file" badge="Editing enabled">
        <form class="compose-form" onSubmit={submitted(onSubmit)} onKeyDown={submitOnEnter}>
          <Field caption="File name">
            <input type="text" value={draft.title} onInput={(event) => onChange({ title: textOf(event) })} />
          </Field>
          <div class="segmented" role="group" aria-label="Document type">
            {documentKinds.map(({ kind, label }) => (
              <button
                type="button"
                key={kind}
                class={kind === draft.kind ? "active" : undefined}
                aria-pressed={kind === draft.kind}
                onClick={() => onChange({ kind })}
              >
                {label}
              </button>
            ))}
          </div>
          <button class="primary-button" type="submit" disabled={busy}>
            <Icon name="pen-line" size={18} />
            Create file
          </button>
        </form>
      </Panel>
      <Panel title="Office files" badge="Always openable">
        <FindField {...find} />
        <DocumentList
          documents={snapshot.documents}
          onOpen={(d) => void desktop.openItem(d.name, d.path)}
          edits={edits}
          findText={find.text}
        />
      </Panel>
    </div>
  );
}
