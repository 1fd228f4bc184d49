// What tests that draw a view by itself give it.
import type { SyncControls } from "../views/SyncView";

/** The Sync view drawn without a pass or an action under way; its buttons are not pressed. */
export const noSync: SyncControls = {
  syncing: false,
  busyJobs: [],
  records: {},
  onShown: () => {},
  onSyncNow: () => {},
  onRetry: () => {},
  onMarkSent: () => {},
  onRemove: () => {},
};
