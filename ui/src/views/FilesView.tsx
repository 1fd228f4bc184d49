import type { DesktopActions } from "../desktopActions";
import { Icon } from "../icons";
import { Name, nameText } from "../names";
import type { WorkspaceSnapshot } from "../types";
import { type DocumentEdits, DocumentList, FindField, type FindProps, Panel } from "./common";

export interface FilesViewProps {
  snapshot: WorkspaceSnapshot;
  desktop: DesktopActions;
  find: FindProps;
  edits: DocumentEdits;
}

export function FilesView({ snapshot, desktop, find, edits }: FilesViewProps) {
  return (
    <div class="content-grid">
      <Panel title="Local folders" badge="Always accessible">
        <div class="folder-list">
          {snapshot.folders.map((folder) => (
            <div class="folder-row with-action" key={folder.name}>
              <Icon name="folder-open" size={22} />
              <div>
                <strong>
                  <Name text={folder.name} />
                </strong>
                <small>
                  <Name text={folder.path} />
                </small>
              </div>
              <span>{folder.item_count}</span>
              <button
                class="icon-button row-action"
                type="button"
                aria-label={`Show ${nameText(folder.name)}`}
                onClick={() => void desktop.showItem(folder.name, folder.path)}
              >
                <Icon name="folder-search" size={18} />
              </button>
            </div>
          ))}
        </div>
        <ShowWorkspaceButton snapshot={snapshot} desktop={desktop} />
      </Panel>
      <Panel title="Recent documents" badge={`${snapshot.documents.length} local`}>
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

/** Shows the workspace root in the file manager. */
export function ShowWorkspaceButton({ snapshot, desktop }: { snapshot: WorkspaceSnapshot; desktop: DesktopActions }) {
  return (
    <button
      class="secondary-button show-in-file-manager"
      type="button"
      onClick={() => void desktop.showItem("the workspace folder", snapshot.root_dir)}
    >
      <Icon name="folder-search" size={18} />
      Show in file manager
    </button>
  );
}
