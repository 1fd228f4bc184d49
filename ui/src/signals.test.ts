// The desktop shell's signals, dispatched on the window as it does: a vanished workspace
// folder, folders that cannot be watched, a keyring that does not answer.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { workspaceChangedEvent } from "./liveRefresh";
import {
  keyringNotAnsweringEvent,
  showViewEvent,
  syncFinishedEvent,
  syncStartedEvent,
  watchIncompleteEvent,
  workspaceMissingEvent,
} from "./signals";
import { type FakeNative, storedSession } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, tearDownPage } from "./testing/setup";
import type { LocalDocument } from "./types";
import { followWindow } from "./useWorkspace";
import { conditions, createWorkspaceStore, signedOutPrompt, type WorkspaceStore } from "./workspaceStore";

let native: FakeNative;
let page: Page;
let online = true;

const missingText = "The workspace folder is gone. Make it again to go on working here.";
const watchText =
  "Some workspace folders cannot be watched, so changes made outside the app may take a few seconds to appear (or use Refresh).";
const keyringText = "The desktop keyring is not answering; the account stays as it was until it does.";
const plan: LocalDocument = {
  name: "Plan.odt",
  kind: "document",
  path: "/home/test/Documents/Mirovane Offline Workspace/Documents/Plan.odt",
  size_bytes: 10,
  modified_at: 1,
  sync_state: "local_pending",
};

beforeEach(() => {
  online = true;
  ({ native, page } = setUpPage({ online: () => online }));
});

afterEach(() => tearDownPage(page));

const signal = (event: string) => window.dispatchEvent(new Event(event));
const liveness = () => page.root.querySelector('[role="status"]')?.getAttribute("aria-live");
const makeAgain = () => [...page.root.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Make it again") ?? null;
const documentNames = () => [...page.root.querySelectorAll(".document-row strong")].map((e) => e.textContent);
const callsOf = (command: string) => native.commands().filter((c) => c === command).length;

/** Signed in, start-up done: the status names the account, so the snapshot is taken again. */
async function startSignedIn() {
  native.session = structuredClone(storedSession);
  page.mount();
  await page.until(() => expect(page.notice()).toBe("Local workspace ready"));
  await page.until(() =>
    expect(native.commands()).toEqual([
      "get_device_identity",
      "load_cloud_session",
      "initialize_workspace",
      "save_cloud_session",
      "get_workspace_snapshot",
    ]),
  );
}

const identityLine = () =>
  [...page.root.querySelectorAll(".adapter-card")].find((card) => card.querySelector("h3")?.textContent === "Identity")
    ?.querySelector("p")?.textContent;

describe("a vanished workspace folder", () => {
  it("is told in a banner with a button that makes it again, the notice kept, and the fresh list is shown", async () => {
    await startSignedIn();
    await page.open("Files");
    const before = native.calls.length;
    signal(workspaceMissingEvent);
    await page.until(() => expect(page.banners()).toEqual([missingText]));
    expect(page.notice()).toBe("Local workspace ready");
    // An error: announced at once.
    expect(page.root.querySelector(".banner")?.getAttribute("role")).toBe("alert");
    const button = makeAgain()!;
    expect(button.type).toBe("button");
    expect(button.closest('[role="status"]')).toBeNull();
    // The page does not make the folder by itself.
    expect(native.commands().slice(before)).toEqual([]);

    native.documents = [structuredClone(plan)];
    button.click();
    await page.until(() => expect(page.notice()).toBe("Workspace folder made again"));
    expect(native.commands().slice(before)).toEqual(["initialize_workspace"]);
    expect(documentNames()).toEqual(["Plan.odt"]);
    expect(makeAgain()).toBeNull();
    expect(page.banners()).toEqual([]);
  });

  it("says why it could not be made again, and the banner and its button stay", async () => {
    await startSignedIn();
    signal(workspaceMissingEvent);
    await page.until(() => expect(makeAgain()).not.toBeNull());
    native.failures.set("initialize_workspace", "Permission denied (os error 13)");
    makeAgain()!.click();
    await page.until(() =>
      expect(page.notice()).toBe("Could not make the workspace folder: Permission denied (os error 13)"),
    );
    await page.until(() => expect(makeAgain()?.disabled).toBe(false));
    expect(liveness()).toBe("assertive");
    expect(page.banners()).toEqual([missingText]);
  });

  it("is made once for a double press: the button is disabled while it is being made", async () => {
    await startSignedIn();
    signal(workspaceMissingEvent);
    await page.until(() => expect(makeAgain()).not.toBeNull());
    native.held.add("initialize_workspace");
    const before = callsOf("initialize_workspace");
    makeAgain()!.click();
    await page.until(() => expect(makeAgain()?.disabled).toBe(true));
    makeAgain()!.click();
    native.release("initialize_workspace");
    await page.until(() => expect(page.notice()).toBe("Workspace folder made again"));
    expect(callsOf("initialize_workspace")).toBe(before + 1);
  });

  it("comes back by the live refresh: the banner goes once a snapshot is taken", async () => {
    await startSignedIn();
    await page.open("Files");
    signal(workspaceMissingEvent);
    await page.until(() => expect(makeAgain()).not.toBeNull());
    const made = callsOf("initialize_workspace");
    native.documents = [structuredClone(plan)];
    signal(workspaceChangedEvent);
    await page.until(() => expect(documentNames()).toEqual(["Plan.odt"]));
    expect(page.banners()).toEqual([]);
    expect(page.notice()).toBe("Local workspace ready");
    expect(callsOf("initialize_workspace")).toBe(made);
  });

  it("stays in view over the results of the refresh button and the forms, which work as before", async () => {
    await startSignedIn();
    signal(workspaceMissingEvent);
    await page.until(() => expect(makeAgain()).not.toBeNull());
    native.failures.set("get_workspace_snapshot", "No such file or directory (os error 2)");
    page.refreshButton().click();
    await page.until(() =>
      expect(page.notice()).toBe("Could not refresh workspace: No such file or directory (os error 2)"),
    );
    expect(page.banners()).toEqual([missingText]);
    native.failures.delete("get_workspace_snapshot");
    await page.open("Office");
    await page.type("File name", "Plan");
    page.submit("Create file");
    await page.until(() => expect(page.notice()).toBe("Plan created locally"));
    expect(makeAgain()).toBeNull();
  });

  it("is told on the sign-in screen too", async () => {
    page.mount();
    await page.until(() => expect(page.notice()).toBe(signedOutPrompt));
    signal(workspaceMissingEvent);
    await page.until(() => expect(page.banners()).toEqual([missingText]));
    makeAgain()!.click();
    await page.until(() => expect(page.notice()).toBe("Workspace folder made again"));
    expect(makeAgain()).toBeNull();
    expect(page.root.querySelector(".login-screen")).not.toBeNull();
  });
});

describe("folders that cannot be watched", () => {
  it("are told in a banner that stays, politely, however often reported and whatever the notice says after", async () => {
    await startSignedIn();
    signal(watchIncompleteEvent);
    await page.until(() => expect(page.banners()).toEqual([watchText]));
    expect(page.root.querySelector(".banner")?.getAttribute("role")).toBeNull();
    expect(page.root.querySelector(".conditions")?.getAttribute("aria-live")).toBe("polite");
    page.refreshButton().click();
    await page.until(() => expect(page.notice()).toBe("Workspace refreshed"));
    signal(watchIncompleteEvent);
    signal(watchIncompleteEvent);
    expect(page.banners()).toEqual([watchText]);
  });
});

describe("a keyring that does not answer", () => {
  it("is told in a banner while it lasts, and the account stays as it was", async () => {
    await startSignedIn();
    await page.until(() => expect(identityLine()).toBe("signed in as demo@mirovane.example"));
    const calls = native.calls.length;
    signal(keyringNotAnsweringEvent);
    await page.until(() => expect(page.banners()).toEqual([keyringText]));
    expect(native.calls).toHaveLength(calls);
    // The native side's snapshots now carry no session; the page keeps its own.
    const session = native.session;
    native.session = null;
    signal(workspaceChangedEvent);
    await page.until(() => expect(identityLine()).toBe("Mirovane ID required"));
    expect(page.root.querySelector(".account-pill")?.textContent).toBe("demo@mirovane.example");
    expect(page.banners()).toEqual([keyringText]);
    await page.open("Settings");
    expect(page.root.querySelector(".app-shell")).not.toBeNull();
    expect(page.root.querySelector(".account-pill")?.textContent).toBe("demo@mirovane.example");
    expect(page.root.querySelector(".settings-list dd")?.textContent).toBe("demo@mirovane.example");
    // A snapshot that carries the session again: its token was read, the keyring answers.
    native.session = session;
    signal(workspaceChangedEvent);
    await page.until(() => expect(page.banners()).toEqual([]));
  });
});

describe("following the window", () => {
  it("hands each signal to the store until it is unwired", async () => {
    const heard: string[] = [];
    const store = {
      workspaceChanged: () => heard.push("changed"),
      workspaceMissing: () => heard.push("missing"),
      watchIncomplete: () => heard.push("watch"),
      keyringNotAnswering: () => heard.push("keyring"),
      setOnline: () => heard.push("online"),
    } as unknown as WorkspaceStore;
    const unwire = followWindow(store);
    const events = [workspaceChangedEvent, workspaceMissingEvent, watchIncompleteEvent, keyringNotAnsweringEvent, "online"];
    events.forEach(signal);
    expect(heard).toEqual(["changed", "missing", "watch", "keyring", "online"]);
    unwire();
    events.forEach(signal);
    expect(heard).toHaveLength(5);
  });

  it("hands the delivery passes' start and end to the store, the end with its outcome", () => {
    const heard: unknown[] = [];
    const store = {
      syncStarted: () => heard.push("started"),
      syncFinished: (outcome: unknown) => heard.push(outcome),
    } as unknown as WorkspaceStore;
    const unwire = followWindow(store);
    const outcome = { sent: 1, uploaded: 0, failed: 0, retrying: 0, unconfirmed: 0, conflicts: 0, firstFailure: "", stopped: "" };
    signal(syncStartedEvent);
    window.dispatchEvent(new CustomEvent(syncFinishedEvent, { detail: outcome }));
    // A plain event carries no outcome.
    signal(syncFinishedEvent);
    expect(heard).toEqual(["started", outcome, null]);
    unwire();
    signal(syncStartedEvent);
    expect(heard).toHaveLength(3);
  });

  it("wires a real store: each signal is told at once", () => {
    const store = createWorkspaceStore(true);
    const unwire = followWindow(store);
    signal(keyringNotAnsweringEvent);
    expect(conditions(store.get()).map((condition) => condition.text)).toEqual([keyringText]);
    signal(workspaceMissingEvent);
    expect(conditions(store.get()).map((condition) => condition.text)).toEqual([missingText, keyringText]);
    unwire();
    signal(watchIncompleteEvent);
    expect(conditions(store.get())).toHaveLength(2);
  });

  it("stops following once the page is unmounted", async () => {
    await startSignedIn();
    const removed: string[] = [];
    const remove = window.removeEventListener.bind(window);
    vi.spyOn(window, "removeEventListener").mockImplementation((type, listener, options) => {
      removed.push(type);
      remove(type, listener, options);
    });
    page.unmount();
    // The page's effects are cleaned up after it is unmounted, not during it.
    await page.until(() =>
      expect(removed).toEqual(
        expect.arrayContaining([
          workspaceChangedEvent,
          workspaceMissingEvent,
          watchIncompleteEvent,
          keyringNotAnsweringEvent,
          syncStartedEvent,
          syncFinishedEvent,
          showViewEvent,
        ]),
      ),
    );
    const calls = native.calls.length;
    // A live refresh asks for its snapshot as the change is reported: none is asked.
    signal(workspaceChangedEvent);
    signal(workspaceMissingEvent);
    expect(native.calls).toHaveLength(calls);
  });
});

describe("a clicked desktop notification", () => {
  const showView = (detail: unknown) => window.dispatchEvent(new CustomEvent(showViewEvent, { detail }));

  it("shows the view it names", async () => {
    await startSignedIn();
    showView({ view: "sync" });
    await page.until(() => expect(page.heading()).toBe("Sync"));
    showView({ view: "settings" });
    await page.until(() => expect(page.heading()).toBe("Settings"));
  });

  it("shows only a view a notification may name", () => {
    const store = createWorkspaceStore(true);
    const unwire = followWindow(store);
    for (const detail of [{ view: "support" }, { view: "nowhere" }, { view: 3 }, null, "sync", { view: ["sync"] }]) {
      showView(detail);
      expect(store.get().view.shown, JSON.stringify(detail)).toBe("workspace");
    }
    showView({ view: "sync" });
    expect(store.get().view.shown).toBe("sync");
    unwire();
  });
});
