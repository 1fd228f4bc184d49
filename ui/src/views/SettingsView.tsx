import type { DesktopActions } from "../desktopActions";
import { Icon } from "../icons";
import { Name } from "../names";
import { accountEmail, primaryMailAddress } from "../portal";
import type { CloudSession, WorkspaceSnapshot } from "../types";
import { Panel } from "./common";
import { DeliveryPanel, type DeliveryPanelProps } from "./DeliveryPanel";
import { ShowWorkspaceButton } from "./FilesView";

export function SettingsView(props: {
  snapshot: WorkspaceSnapshot;
  session: CloudSession | null;
  onSignOut: () => void;
  desktop: DesktopActions;
  delivery: DeliveryPanelProps;
}) {
  const mailAddress = primaryMailAddress(props.session);
  return (
    <div class="content-grid">
      <Panel title="Mirovane account">
        <dl class="settings-list">
          <dt>Mirovane ID</dt>
          <dd>{props.session && <Name text={accountEmail(props.session)} />}</dd>
          <dt>Local workspace</dt>
          <dd class="with-action">
            <span>
              <Name text={props.snapshot.root_dir} />
            </span>
            <ShowWorkspaceButton snapshot={props.snapshot} desktop={props.desktop} />
          </dd>
          <dt>Mail account</dt>
          <dd>{mailAddress ? <Name text={mailAddress} /> : "Not connected"}</dd>
        </dl>
        <button class="secondary-button" type="button" onClick={props.onSignOut}>
          <Icon name="log-out" size={18} />
          Sign out locally
        </button>
      </Panel>
      <DeliveryPanel {...props.delivery} />
    </div>
  );
}
