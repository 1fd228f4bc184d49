import { useEffect, useMemo, useRef } from "preact/hooks";
import { findJobs } from "../find";
import { Icon } from "../icons";
import { rowComponent, useDrawnRows } from "../lists";
import { Name } from "../names";
import { formatModified } from "../format";
import { jobState, jobTimes, markSentLabel, removeLabel, retryLabel, retryNowLabel, sendAgainLabel } from "../sync";
import type { SyncJob, SyncJobRecord, WorkspaceSnapshot } from "../types";
import { FindField, type FindProps, NoMatches, Panel } from "./common";
import "./sync.css";

/** A delivery pass and the jobs' actions, as the Sync view is given them. */
export interface SyncControls {
  /** A delivery pass runs: "Sync now" waits for its end. */
  syncing: boolean;
  /** The jobs whose action is under way, by id: their buttons wait. */
  busyJobs: readonly string[];
  /** Each job's whole record, by id, as far as it is known. */
  records: Readonly<Record<string, SyncJobRecord>>;
  /** Asks for the jobs' whole records again: the view does when the queue it shows changes. */
  onShown: () => void;
  onSyncNow: () => void;
  /** "Retry" on a failed job, "Retry now" on one waiting to retry, "Send again" on an unconfirmed one. */
  onRetry: (job: SyncJob) => void;
  /** "Mark as sent" on an unconfirmed one. */
  onMarkSent: (job: SyncJob) => void;
  /** "Remove" on a failed one. */
  onRemove: (job: SyncJob) => void;
}

type JobActions = Pick<SyncControls, "onRetry" | "onMarkSent" | "onRemove">;

/** Whether a job in this state offers buttons: it waits for the user, or to be tried again. */
const hasButtons = (state: string) => state === "failed" || state === "unconfirmed" || state === "retrying";

/**
 * The buttons of a job that waits: a failed one, one whose sending is unconfirmed, and one
 * waiting to be tried again, which may be tried now.
 */
function JobButtons({ job, busy, actions }: { job: SyncJob; busy: boolean; actions: JobActions }) {
  if (job.state === "retrying") {
    return (
      <div class="sync-actions">
        <button class="secondary-button sync-action" type="button" disabled={busy} aria-label={retryNowLabel(job.title)} onClick={() => actions.onRetry(job)}>
          <Icon name="rotate-cw" size={16} />
          Retry now
        </button>
      </div>
    );
  }
  if (job.state === "failed") {
    return (
      <div class="sync-actions">
        <button class="secondary-button sync-action" type="button" disabled={busy} aria-label={retryLabel(job.title)} onClick={() => actions.onRetry(job)}>
          <Icon name="rotate-cw" size={16} />
          Retry
        </button>
        <button class="secondary-button sync-action" type="button" disabled={busy} aria-label={removeLabel(job.title)} onClick={() => actions.onRemove(job)}>
          <Icon name="trash" size={16} />
          Remove
        </button>
      </div>
    );
  }
  if (job.state === "unconfirmed") {
    return (
      <div class="sync-actions">
        <button class="secondary-button sync-action" type="button" disabled={busy} aria-label={sendAgainLabel(job.title)} onClick={() => actions.onRetry(job)}>
          <Icon name="send" size={16} />
          Send again
        </button>
        <button class="secondary-button sync-action" type="button" disabled={busy} aria-label={markSentLabel(job.title)} onClick={() => actions.onMarkSent(job)}>
          <Icon name="check" size={16} />
          Mark as sent
        </button>
      </div>
    );
  }
  return null;
}

const JobRow = rowComponent(
  ({ job, record, busy, actions }: { job: SyncJob; record?: SyncJobRecord; busy: boolean; actions: JobActions }) => {
    const state = jobState(job.state, record);
    const waits = hasButtons(job.state);
    const { changed, nextTry } = jobTimes(record);
    const library = record?.failure_text ?? "";
    return (
      <div class={`sync-row is-${state.look}${waits ? " with-action" : ""}`}>
        <Icon name={state.icon} size={20} />
        <div>
          <strong>
            <Name text={job.title} />
          </strong>
          <small>
            <Name text={job.detail} />
          </small>
          {record && (
            <small class="sync-when">
              <time dateTime={new Date(changed * 1000).toISOString()}>{formatModified(changed)}</time>
              {nextTry && <span class="sync-next">{nextTry}</span>}
            </small>
          )}
          {library && (
            <details class="sync-cause">
              <summary>Details</summary>
              <Name text={library} />
            </details>
          )}
        </div>
        <span class="sync-state">{state.look === "other" ? <Name text={job.state} /> : state.label}</span>
        <JobButtons job={job} busy={busy} actions={actions} />
      </div>
    );
  },
  (a, b) =>
    a.actions === b.actions &&
    a.record === b.record &&
    a.busy === b.busy &&
    a.job.id === b.job.id &&
    a.job.title === b.job.title &&
    a.job.detail === b.job.detail &&
    a.job.state === b.job.state,
);

export function SyncView({ snapshot, sync, find }: { snapshot: WorkspaceSnapshot; sync: SyncControls; find?: FindProps }) {
  const findText = find?.text ?? "";
  const shown = useMemo(() => findJobs(snapshot.sync_queue, findText), [snapshot.sync_queue, findText]);
  const [drawn, rest] = useDrawnRows(shown.length);
  // Rows skip redraws, so they all get lasting callbacks that call the newest actions.
  const latest = useRef(sync);
  latest.current = sync;
  const actions = useMemo<JobActions>(
    () => ({
      onRetry: (job) => latest.current.onRetry(job),
      onMarkSent: (job) => latest.current.onMarkSent(job),
      onRemove: (job) => latest.current.onRemove(job),
    }),
    [],
  );
  // The records follow the queue shown: read again whenever it changes.
  useEffect(() => latest.current.onShown(), [snapshot.sync_queue]);
  const syncNow = (
    <button class="secondary-button sync-now" type="button" disabled={sync.syncing} onClick={sync.onSyncNow}>
      <Icon name="refresh-ccw" size={18} />
      Sync now
    </button>
  );
  return (
    <Panel title="Sync queue" badge={sync.syncing ? "Syncing" : "Ready"} actions={syncNow} class="wide-panel">
      {find && <FindField {...find} />}
      <div class="sync-list">
        {snapshot.sync_queue.length === 0 ? (
          <div class="empty-state">No queued sync work.</div>
        ) : shown.length === 0 ? (
          <NoMatches text={findText} />
        ) : (
          shown
            .slice(0, drawn)
            .map((job) => (
              <JobRow key={job.id} job={job} record={sync.records[job.id]} busy={sync.busyJobs.includes(job.id)} actions={actions} />
            ))
        )}
        {rest}
      </div>
    </Panel>
  );
}
