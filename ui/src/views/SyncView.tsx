import { Icon } from "../icons";
import { rowComponent, useDrawnRows } from "../lists";
import { Name } from "../names";
import type { SyncJob, WorkspaceSnapshot } from "../types";
import { Panel } from "./common";

const JobRow = rowComponent(
  ({ job }: { job: SyncJob }) => (
    <div class="sync-row">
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
  ),
  ({ job: a }, { job: b }) => a.title === b.title && a.detail === b.detail && a.state === b.state,
);

export function SyncView({ snapshot }: { snapshot: WorkspaceSnapshot }) {
  const [drawn, rest] = useDrawnRows(snapshot.sync_queue.length);
  return (
    <Panel title="Sync queue" badge="Ready" class="wide-panel">
      <div class="sync-list">
        {snapshot.sync_queue.length === 0 ? (
          <div class="empty-state">No queued sync work.</div>
        ) : (
          snapshot.sync_queue.slice(0, drawn).map((job) => <JobRow key={job.id} job={job} />)
        )}
        {rest}
      </div>
    </Panel>
  );
}
