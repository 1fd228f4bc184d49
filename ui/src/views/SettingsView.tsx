import type { DesktopActions } from "../desktopActions";
import { Icon } from "../icons";
import { accountEmail, primaryMailAddress } from "../portal";
import type { CloudSession, WorkspaceSnapshot } from "../types";
import { Panel } from "./common";
import { ShowWorkspaceButton } from "./FilesView";

export function SettingsView(props: {
  snapshot: WorkspaceSnapshot;
  session: CloudSession | null;
  onSignOut: () => void;
  desktop: DesktopActions;
}) {
  return (
    <div class="content-grid">
      <Panel title="Mirovane account">
        <dl class="settings-list">
          <dt>Mirovane ID</dt>
          <dd>{props.session ? accountEmail(props.session) : ""}</dd>
          <dt>Local workspace</dt>
          <dd class="with-action">
            <span>{props.snapshot.root_dir}</span>
            <ShowWorkspaceButton snapshot={props.snapshot} desktop={props.desktop} />
          </dd>
          <dt>Mail account</dt>
          <dd>{primaryMailAddress(props.session) || "Not connected"}</dd>
        </dl>
        <button class="secondary-button" type="button" onClick={props.onSignOut}>
          <Icon name="log-out" size={18} />
          Sign out locally
        </button>
      </Panel>
    </div>
  );
}
