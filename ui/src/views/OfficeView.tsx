import type { DesktopActions } from "../desktopActions";
import { Icon } from "../icons";
import type { DocumentKind, WorkspaceSnapshot } from "../types";
import { DocumentList, Field, Panel, textOf } from "./common";

const documentKinds: { kind: DocumentKind; label: string }[] = [
  { kind: "document", label: "Text" },
  { kind: "spreadsheet", label: "Sheet" },
  { kind: "presentation", label: "Slides" },
];

export interface OfficeViewProps {
  snapshot: WorkspaceSnapshot;
  documentTitle: string;
  documentKind: DocumentKind;
  setDocumentTitle: (value: string) => void;
  setDocumentKind: (value: DocumentKind) => void;
  createDocument: (event: Event) => void;
  desktop: DesktopActions;
}

export function OfficeView(props: OfficeViewProps) {
  return (
    <div class="content-grid">
      <Panel title="New OpenDocument file" badge="Editing enabled">
        <form class="compose-form" onSubmit={props.createDocument}>
          <Field caption="File name">
            <input
              type="text"
              value={props.documentTitle}
              onInput={(event) => props.setDocumentTitle(textOf(event))}
            />
          </Field>
          <div class="segmented" role="group" aria-label="Document type">
            {documentKinds.map(({ kind, label }) => (
              <button
                type="button"
                key={kind}
                class={kind === props.documentKind ? "active" : undefined}
                onClick={() => props.setDocumentKind(kind)}
              >
                {label}
              </button>
            ))}
          </div>
          <button class="primary-button" type="submit">
            <Icon name="pen-line" size={18} />
            Create file
          </button>
        </form>
      </Panel>
      <Panel title="Office files" badge="Always openable">
        <DocumentList
          documents={props.snapshot.documents}
          onOpen={(d) => void props.desktop.openItem(d.name, d.path)}
        />
      </Panel>
    </div>
  );
}
