// Opening documents and showing folders from the views, and the live workspace, against the
// stand-in bridge.
import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { workspaceChangedEvent } from "./liveRefresh";
import type { FakeNative } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, tearDownPage } from "./testing/setup";
import type { CloudSession, LocalDocument } from "./types";
import { WorkspaceApp } from "./WorkspaceApp";

let native: FakeNative;
let page: Page;
let root: HTMLElement;

const session: CloudSession = {
  baseUrl: "http://127.0.0.1:9",
  offlineToken: "stored-token",
  user: { email: "user@mirovane.example" },
  account: { mirovaneEmail: "user@mirovane.example" },
  device: {},
  mailAccounts: [],
  services: {},
  savedAt: 1,
};
const workspace = "/home/test/Documents/Mirovane Offline Workspace";
const plan: LocalDocument = {
  name: "Quarterly Plan.ods",
  kind: "spreadsheet",
  path: `${workspace}/Documents/Quarterly Plan.ods`,
  size_bytes: 9000,
  modified_at: 1_700_000_000,
  sync_state: "local_pending",
};

beforeEach(() => {
  ({ native, page } = setUpPage({ online: () => false }));
  root = page.root;
  native.session = structuredClone(session);
  native.documents = [structuredClone(plan)];
});

afterEach(() => tearDownPage(page));

const notice = () => root.querySelector('[role="status"]')?.textContent ?? "";
const until = (check: () => void) => vi.waitFor(check, { timeout: 2000, interval: 5 });
const labelled = (label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const callsOf = (command: string) => native.calls.filter((call) => call.command === command);

async function startIn(view: string) {
  render(h(WorkspaceApp, null), root);
  await until(() => expect(notice()).toBe("Local workspace ready"));
  [...root.querySelectorAll<HTMLButtonElement>(".nav-list button")].find((b) => b.textContent === view)!.click();
  await until(() => expect(root.querySelector("h1")?.textContent).toBe(view));
}

describe("opening documents", () => {
  for (const view of ["Files", "Office"]) {
    it(`opens from the ${view} view by its button and by a double-click on the row`, async () => {
      await startIn(view);
      const open = labelled("Open Quarterly Plan.ods")!;
      expect(open.type).toBe("button");
      expect(open.querySelector("svg.lucide-external-link")).not.toBeNull();
      open.click();
      await until(() => expect(notice()).toBe("Opened Quarterly Plan.ods"));
      expect(callsOf("open_workspace_file").map((c) => c.args)).toEqual([{ path: plan.path }]);

      root.querySelector(".document-row strong")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      await until(() => expect(callsOf("open_workspace_file")).toHaveLength(2));
      // A double-click on the button itself opens through its clicks only: the click after it
      // is the third opening, not the fourth.
      open.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      open.click();
      await until(() => expect(callsOf("open_workspace_file")).toHaveLength(3));
      expect(notice()).toBe("Opened Quarterly Plan.ods");
    });
  }

  it("reports a refusal with the name and the native text", async () => {
    native.failures.set("open_workspace_file", "Quarterly Plan.ods does not exist");
    await startIn("Office");
    labelled("Open Quarterly Plan.ods")!.click();
    await until(() =>
      expect(notice()).toBe("Could not open Quarterly Plan.ods: Quarterly Plan.ods does not exist"),
    );
  });
});

describe("showing in the file manager", () => {
  it("shows the workspace root and each folder from the Files view", async () => {
    await startIn("Files");
    const panelButton = [...root.querySelectorAll("button")].find((b) => b.textContent === "Show in file manager")!;
    expect(panelButton.querySelector("svg.lucide-folder-search")).not.toBeNull();
    panelButton.click();
    await until(() => expect(callsOf("show_in_file_manager")).toHaveLength(1));
    labelled("Show Mail")!.click();
    await until(() => expect(notice()).toBe("Showing Mail in the file manager"));
    expect(callsOf("show_in_file_manager").map((c) => c.args)).toEqual([{ path: workspace }, { path: `${workspace}/Mail` }]);
  });

  it("shows the workspace from its Settings row and reports failures", async () => {
    native.failures.set("show_in_file_manager", "No application is set to open Mirovane Offline Workspace (folder)");
    await startIn("Settings");
    const row = [...root.querySelectorAll(".settings-list dd")].find((dd) => dd.textContent?.includes(workspace))!;
    row.querySelector("button")!.click();
    await until(() =>
      expect(notice()).toBe(
        "Could not show the workspace folder: No application is set to open Mirovane Offline Workspace (folder)",
      ),
    );
    expect(callsOf("show_in_file_manager").map((c) => c.args)).toEqual([{ path: workspace }]);
  });
});

describe("live workspace", () => {
  it("fetches a fresh snapshot on a change, keeps the message and never overlaps", async () => {
    await startIn("Files");
    const before = callsOf("get_workspace_snapshot").length;
    native.held.add("get_workspace_snapshot");
    native.documents.unshift({ ...plan, name: "Copied.pdf", kind: "pdf", path: `${workspace}/Documents/Copied.pdf` });
    window.dispatchEvent(new Event(workspaceChangedEvent));
    window.dispatchEvent(new Event(workspaceChangedEvent));
    window.dispatchEvent(new Event(workspaceChangedEvent));
    // A fetch starts as a change is reported: the first one at once, none beside it.
    expect(callsOf("get_workspace_snapshot")).toHaveLength(before + 1);
    native.release("get_workspace_snapshot");
    native.held.add("get_workspace_snapshot");
    // One more for the changes that came during the first; then nothing.
    await until(() => expect(callsOf("get_workspace_snapshot")).toHaveLength(before + 2));
    await until(() => expect(labelled("Open Copied.pdf")).not.toBeNull());
    native.documents.unshift({ ...plan, name: "Second.pdf", kind: "pdf", path: `${workspace}/Documents/Second.pdf` });
    native.release("get_workspace_snapshot");
    // The second fetch's list is drawn; a third would have been asked before it was.
    await until(() => expect(labelled("Open Second.pdf")).not.toBeNull());
    expect(callsOf("get_workspace_snapshot")).toHaveLength(before + 2);
    expect(notice()).toBe("Local workspace ready");
  });
});
