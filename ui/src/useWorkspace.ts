// The workspace store of a mounted interface: made once, started once, following the window's
// events, its state redrawn on every change.
import { useEffect, useState } from "preact/hooks";
import { workspaceChangedEvent } from "./liveRefresh";
import { createWorkspaceStore, type WorkspaceState, type WorkspaceStore } from "./workspaceStore";

/**
 * Wires the store to the window: the desktop's online and offline events set its connection
 * (the one place `navigator.onLine` is read), and the shell's workspace-changed event asks for
 * a fresh snapshot. Gives the call that unwires it.
 */
export function followWindow(store: WorkspaceStore, target: Window = window): () => void {
  const changed = () => store.workspaceChanged();
  const connection = () => store.setOnline(target.navigator.onLine);
  target.addEventListener(workspaceChangedEvent, changed);
  target.addEventListener("online", connection);
  target.addEventListener("offline", connection);
  return () => {
    target.removeEventListener(workspaceChangedEvent, changed);
    target.removeEventListener("online", connection);
    target.removeEventListener("offline", connection);
  };
}

export function useWorkspace(): [WorkspaceState, WorkspaceStore] {
  const [store] = useState(() => createWorkspaceStore(navigator.onLine));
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
