import { Icon } from "../icons";
import { Name } from "../names";
import type { WorkspaceSnapshot } from "../types";
import { DocumentList, Panel } from "./common";

export function FilesView({ snapshot }: { snapshot: WorkspaceSnapshot }) {
  return (
    <div class="content-grid">
      <Panel title="Local folders" badge="Always accessible">
        <div class="folder-list">
          {snapshot.folders.map((folder) => (
            <div class="folder-row" key={folder.name}>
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
            </div>
          ))}
        </div>
      </Panel>
      <Panel title="Recent documents" badge={`${snapshot.documents.length} local`}>
        <DocumentList documents={snapshot.documents} />
      </Panel>
    </div>
  );
}
