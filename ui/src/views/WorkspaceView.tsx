import { Icon } from "../icons";
import { primaryMailAddress } from "../portal";
import type { CloudSession, WorkspaceSnapshot } from "../types";
import type { Totals } from "../workspace";
import { AdapterCard, MetricCard } from "./common";

export function WorkspaceView(props: {
  snapshot: WorkspaceSnapshot;
  totals: Totals;
  session: CloudSession | null;
  /** The Identity card's line: the snapshot's, unless the sign-in has ended. */
  identity: string;
}) {
  const { snapshot, totals } = props;
  return (
    <div class="view-stack">
      <section class="hero-panel">
        <div>
          <p class="eyebrow">Local-first office collaboration</p>
          <h2>Your files stay local on this device.</h2>
          <p>
            Work on local files, keep your Mirovane Mail account attached, and sync back to Mirovane when the
            connection returns.
          </p>
        </div>
        <div class="hero-orbit" aria-hidden="true">
          <Icon name="cloud" size={54} />
        </div>
      </section>
      <section class="metric-grid" aria-label="Workspace summary">
        <MetricCard icon="folder-open" label="Folders" value={totals.folders} detail={snapshot.root_dir} />
        <MetricCard icon="file-text" label="Documents" value={totals.documents} detail="OpenDocument-first" />
        <MetricCard
          icon="mail"
          label="Mail items"
          value={totals.mail}
          detail={primaryMailAddress(props.session) || "Mirovane Mail"}
        />
        <MetricCard icon="refresh-ccw" label="Queued sync" value={totals.queued} detail="Files and outbox" />
      </section>
      <section class="panel-grid">
        <AdapterCard icon="shield-check" title="Identity" detail={props.identity} />
        <AdapterCard icon="file-text" title="Office" detail={snapshot.status.office_adapter} />
        <AdapterCard icon="mail" title="Mail" detail={snapshot.status.mail_adapter} />
      </section>
    </div>
  );
}
