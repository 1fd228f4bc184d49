import { Icon } from "../icons";
import { accountEmail, primaryMailAddress } from "../portal";
import type { CloudSession, WorkspaceSnapshot } from "../types";
import { Panel } from "./common";

export function SettingsView(props: {
  snapshot: WorkspaceSnapshot;
  session: CloudSession | null;
  disconnectDevice: () => void;
}) {
  return (
    <div class="content-grid">
      <Panel title="Mirovane account">
        <dl class="settings-list">
          <dt>Mirovane ID</dt>
          <dd>{props.session ? accountEmail(props.session) : ""}</dd>
          <dt>Local workspace</dt>
          <dd>{props.snapshot.root_dir}</dd>
          <dt>Mail account</dt>
          <dd>{primaryMailAddress(props.session) || "Not connected"}</dd>
        </dl>
        <button class="secondary-button" type="button" onClick={props.disconnectDevice}>
          <Icon name="log-out" size={18} />
          Sign out locally
        </button>
      </Panel>
    </div>
  );
}
