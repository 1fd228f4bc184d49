// The workspace store of a mounted interface: made once, started once, following the window's
// events, its state redrawn on every change.
import { useEffect, useState } from "preact/hooks";
import { workspaceChangedEvent } from "./liveRefresh";
import {
  keyringNotAnsweringEvent,
  notifiedViews,
  showViewEvent,
  syncFinishedEvent,
  syncJobEvent,
  syncStartedEvent,
  watchIncompleteEvent,
  workspaceMissingEvent,
} from "./signals";
import { createWorkspaceStore, type Scheduler, type WorkspaceState, type WorkspaceStore } from "./workspaceStore";

/**
 * Wires the store to the window: the desktop's online and offline events set its connection
 * (the one place `navigator.onLine` is read), the shell's workspace-changed event asks for a
 * fresh snapshot, and its other signals (signals.ts) are told to the store, a finished delivery
 * pass with what its event says it did, a clicked notification's view shown. Gives the call that unwires it all.
 */
export function followWindow(store: WorkspaceStore, target: Window = window): () => void {
  const connection = () => store.setOnline(target.navigator.onLine);
  const listeners: [string, (event: Event) => void][] = [
    [workspaceChangedEvent, () => store.workspaceChanged()],
    [workspaceMissingEvent, () => store.workspaceMissing()],
    [watchIncompleteEvent, () => store.watchIncomplete()],
    [keyringNotAnsweringEvent, () => store.keyringNotAnswering()],
    [syncStartedEvent, () => store.syncStarted()],
    [syncFinishedEvent, (event) => store.syncFinished((event as Partial<CustomEvent>).detail ?? null)],
    [syncJobEvent, (event) => store.jobChanged((event as Partial<CustomEvent>).detail ?? null)],
    [showViewEvent, (event) => {
      const view: unknown = ((event as Partial<CustomEvent>).detail as { view?: unknown } | null | undefined)?.view;
      const known = notifiedViews.find((name) => name === view);
      if (known) store.show(known);
    }],
    ["online", connection],
    ["offline", connection],
  ];
  for (const [event, listener] of listeners) target.addEventListener(event, listener);
  return () => {
    for (const [event, listener] of listeners) target.removeEventListener(event, listener);
  };
}

export function useWorkspace(scheduler?: Scheduler): [WorkspaceState, WorkspaceStore] {
  const [store] = useState(() => createWorkspaceStore(navigator.onLine, { scheduler }));
  const [state, setState] = useState(store.get());
  useEffect(() => {
    const stopListening = store.subscribe(() => setState(store.get()));
    setState(store.get());
    const unfollow = followWindow(store);
    void store.start();
    return () => {
      unfollow();
      stopListening();
    };
  }, [store]);
  return [state, store];
}
