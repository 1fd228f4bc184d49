import { Icon } from "../icons";
import { Name } from "../names";
import type { WorkspaceSnapshot } from "../types";
import { Panel } from "./common";

export function SyncView({ snapshot }: { snapshot: WorkspaceSnapshot }) {
  return (
    <Panel title="Sync queue" badge="Ready" class="wide-panel">
      <div class="sync-list">
        {snapshot.sync_queue.length === 0 ? (
          <div class="empty-state">No queued sync work.</div>
        ) : (
          snapshot.sync_queue.map((job) => (
            <div class="sync-row" key={job.id}>
              <Icon name="refresh-ccw" size={20} />
              <div>
                <strong>
                  <Name text={job.title} />
                </strong>
                <small>
                  <Name text={job.detail} />
                </small>
              </div>
              <span>{job.state}</span>
            </div>
          ))
        )}
      </div>
    </Panel>
  );
}
