import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeNative, FakePortal, identity, storedSession } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, startSignedIn as startApp, tearDownPage } from "./testing/setup";
import type { CloudSession } from "./types";
import { WorkspaceApp } from "./WorkspaceApp";
import { syncFinishedEvent } from "./signals";
import { signedOutPrompt } from "./workspaceStore";

let native: FakeNative;
let portal: FakePortal;
let page: Page;
let root: HTMLElement;
let online = true;


beforeEach(() => {
  online = true;
  ({ native, portal, page } = setUpPage({ online: () => online }));
  root = page.root;
});

afterEach(() => tearDownPage(page));

function mount() {
  render(h(WorkspaceApp, null), root);
}

const notice = () => root.querySelector('[role="status"]')?.textContent ?? "";
const liveness = () => root.querySelector('[role="status"]')?.getAttribute("aria-live");
const heading = () => root.querySelector("h1")?.textContent ?? "";
const until = (check: () => void) => vi.waitFor(check, { timeout: 2000, interval: 5 });

function control(caption: string): HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement {
  const label = [...root.querySelectorAll("label")].find((element) => element.firstChild?.textContent === caption);
  if (!label) throw new Error(`no field ${caption}`);
  return label.querySelector("input, textarea, select")!;
}

/** Types into a field as a user would: the page redraws before the next user event. */
async function type(caption: string, value: string) {
  const element = control(caption);
  element.value = value;
  element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  await new Promise((resolve) => setTimeout(resolve, 0));
}

function button(text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find((element) => element.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

function submit(text: string) {
  button(text).closest("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
}

async function open(view: string) {
  button(view).click();
  await until(() => expect(heading()).toBe(view));
}

/** The desktop loses its connection: the web view's flag turns false and the window hears of it. */
function goOffline() {
  online = false;
  window.dispatchEvent(new Event("offline"));
}

const adapterLines = () => [...root.querySelectorAll(".adapter-card p")].map((e) => e.textContent);

const startSignedIn = () => startApp(native, page);

describe("start-up", () => {
  it("runs the three start-up commands strictly one after another", async () => {
    native.held = new Set(["get_device_identity", "load_cloud_session", "initialize_workspace"]);
    mount();
    await until(() => expect(native.commands()).toEqual(["get_device_identity"]));
    expect(notice()).toBe("Preparing device identity");
    expect(button("Connect this device").disabled).toBe(true);

    native.release("get_device_identity");
    await until(() => expect(native.commands()).toEqual(["get_device_identity", "load_cloud_session"]));
    expect(button("Connect this device").disabled).toBe(false);
    expect(notice()).toBe("Starting local workspace");

    native.release("load_cloud_session");
    await until(() =>
      expect(native.commands()).toEqual(["get_device_identity", "load_cloud_session", "initialize_workspace"]),
    );
    native.release("initialize_workspace");
    await until(() => expect(notice()).toBe(signedOutPrompt));
    expect(root.querySelector(".login-screen")).not.toBeNull();
    expect(portal.requests).toEqual([]);
  });

  it("opens signed in, refreshes the account status and stores the merged session", async () => {
    await startSignedIn();
    // The stored account named no Mirovane ID: the snapshot is asked again for the new one.
    await until(() => expect(adapterLines()[0]).toBe("signed in as demo@mirovane.example"));
    expect(native.commands()).toEqual([
      "get_device_identity",
      "load_cloud_session",
      "initialize_workspace",
      "save_cloud_session",
      "get_workspace_snapshot",
    ]);
    expect(portal.requests).toEqual([
      {
        url: "http://127.0.0.1:9/api/portal/offline/status",
        method: "GET",
        headers: { Authorization: "Bearer stored-token" },
        body: undefined,
      },
    ]);
    const saved = native.calls[3].args.session as CloudSession;
    expect(saved.offlineToken).toBe("stored-token");
    expect(saved.account).toEqual({ mirovaneEmail: "demo@mirovane.example", plan: "team" });
    expect(saved.user).toEqual(storedSession.user);
    expect(saved.mailAccounts).toEqual(storedSession.mailAccounts);
    expect(root.querySelector(".app-shell")).not.toBeNull();
    await until(() => expect(root.querySelector(".account-pill")?.textContent).toBe("demo@mirovane.example"));
  });

  it("asks for no second snapshot when the status names the account the first one shows", async () => {
    native.session = { ...structuredClone(storedSession), account: { mirovaneEmail: "demo@mirovane.example", plan: "team" } };
    mount();
    await until(() => expect(native.commands()).toContain("save_cloud_session"));
    await until(() => expect(root.querySelector(".account-pill")?.textContent).toBe("demo@mirovane.example"));
    expect(native.commands()).not.toContain("get_workspace_snapshot");
    expect(adapterLines()[0]).toBe("signed in as demo@mirovane.example");
  });

  it("shows the stored session before the workspace is initialised", async () => {
    native.session = structuredClone(storedSession);
    native.held.add("initialize_workspace");
    mount();
    await until(() => expect(root.querySelector(".app-shell")).not.toBeNull());
    expect(notice()).toBe("Starting local workspace");
    expect([...root.querySelectorAll(".metric-card strong")].map((e) => e.textContent)).toEqual(["0", "0", "0", "0"]);
    expect(adapterLines()).toEqual([
      "waiting",
      "waiting",
      "waiting",
    ]);
    expect(root.querySelector(".account-pill")?.textContent).toBe("user@mirovane.example");
    native.release("initialize_workspace");
    await until(() => expect(notice()).toBe("Local workspace ready"));
  });

  it("makes no status call while offline and falls back to the team address", async () => {
    online = false;
    native.session = { ...structuredClone(storedSession), mailAccounts: [] };
    mount();
    await until(() => expect(notice()).toBe("Local workspace ready"));
    expect(portal.requests).toEqual([]);
    expect(native.commands()).not.toContain("save_cloud_session");
    await open("Mail");
    expect(control("To").value).toBe("team@mirovane.example");
    expect(root.querySelector(".account-strip")).toBeNull();
    expect(root.querySelector(".connection-pill")?.textContent).toBe("Offline");
  });

  it("reports a refused status refresh and keeps the stored session", async () => {
    portal.replies.set("/offline/status", { status: 401, statusText: "Unauthorized", body: { error: "Token expired" } });
    native.session = structuredClone(storedSession);
    mount();
    await until(() => expect(notice()).toBe("Local workspace is not ready: Error: Token expired"));
    expect(root.querySelector(".app-shell")).not.toBeNull();
    expect(root.querySelectorAll(".metric-card strong")[0].textContent).toBe("5");
  });

  it("stays signed out when the stored session cannot be read", async () => {
    native.failures.set("load_cloud_session", "expected value at line 1 column 1");
    mount();
    await until(() => expect(notice()).toBe("Local workspace is not ready: expected value at line 1 column 1"));
    expect(native.commands()).toEqual(["get_device_identity", "load_cloud_session"]);
    expect(root.querySelector(".login-screen")).not.toBeNull();
    expect(button("Connect this device").disabled).toBe(true);
  });

  it("says the workspace is not ready when the device identity fails, and refuses to sign in", async () => {
    native.failures.set("get_device_identity", "Permission denied (os error 13)");
    mount();
    await until(() => expect(notice()).toBe("Local workspace is not ready: Permission denied (os error 13)"));
    expect(native.commands()).toEqual(["get_device_identity"]);
    expect(liveness()).toBe("assertive");
    expect(button("Connect this device").disabled).toBe(true);
  });
});

describe("sign-in", () => {
  async function startSignedOut() {
    mount();
    await until(() => expect(notice()).toBe(signedOutPrompt));
    await type("Mirovane cloud URL", "http://127.0.0.1:9//");
    await type("Mirovane ID", "demo@mirovane.example");
    await type("Password", "demo password");
  }

  it("signs in, stores the session and shows the workspace", async () => {
    await startSignedOut();
    expect(control("Mirovane ID").getAttribute("placeholder")).toBe("you@mirovane.example");
    const before = native.calls.length;
    submit("Connect this device");
    await until(() => expect(notice()).toBe("Mirovane ID connected to this offline workspace"));
    expect(portal.requests).toHaveLength(1);
    const request = portal.requests[0];
    expect(request.url).toBe("http://127.0.0.1:9/api/portal/offline/auth/login");
    expect(request.method).toBe("POST");
    expect(request.headers).toEqual({ "Content-Type": "application/json" });
    expect(request.body).toEqual({
      email: "demo@mirovane.example",
      password: "demo password",
      deviceId: identity.deviceId,
      deviceName: identity.deviceName,
      devicePublicKey: identity.devicePublicKey,
      platform: navigator.platform || "desktop",
      appVersion: "0.1.0",
    });
    expect(native.commands().slice(before)).toEqual(["save_cloud_session", "get_workspace_snapshot"]);
    const saved = native.session!;
    expect(saved.baseUrl).toBe("http://127.0.0.1:9");
    expect(saved.offlineToken).toBe("token-1");
    expect(root.querySelector(".account-pill")?.textContent).toBe("demo@mirovane.example");
    expect(heading()).toBe("Workspace");

    await open("Settings");
    button("Sign out locally").click();
    await until(() => expect(root.querySelector(".login-screen")).not.toBeNull());
    expect(control("Password").value).toBe("");
    expect(control("Mirovane ID").value).toBe("demo@mirovane.example");
  });

  it.each([
    [{ status: 401, statusText: "Unauthorized", body: { error: "Invalid Mirovane ID or password" } }, "Error: Invalid Mirovane ID or password"],
    [{ status: 502, statusText: "Bad Gateway", body: "<html>proxy</html>" }, "Error: Bad Gateway"],
    [{ status: 500, statusText: "", body: "" }, "Error"],
    [new TypeError("Load failed"), "Error: Could not reach 127.0.0.1:9: Load failed"],
    [{ status: 200, body: "<html>Sign in to the hotel network</html>" }, "Error: The cloud portal sent an answer that is not JSON (HTTP 200)"],
    [{ status: 200, bytes: 2 * 1024 * 1024 }, "Error: The cloud portal sent an answer larger than 1 MiB"],
    [{ status: 200, body: { offlineToken: "", user: { email: "demo@mirovane.example" } } }, "Error: The cloud portal's answer has no usable sign-in token"],
    [{ status: 200, body: { offlineToken: "t".repeat(900 * 1024) } }, "Error: The cloud portal's answer has no usable sign-in token"],
    [
      { status: 200, raw: new Uint8Array([...new TextEncoder().encode('{"offlineToken":"mow_'), 0xc3, 0x28, 0x22, 0x7d]) },
      "Error: The cloud portal's answer has no usable sign-in token",
    ],
    [{ status: 200, body: { offlineToken: "mow_1", account: "demo@mirovane.example" } }, "Error: The cloud portal's answer has a user or account that is not a JSON object"],
  ])("shows a refused sign-in (%#) and keeps the form", async (reply, text) => {
    portal.replies.set("/offline/auth/login", reply);
    await startSignedOut();
    submit("Connect this device");
    await until(() => expect(notice()).toBe(`Could not sign in: ${text}`));
    expect(native.commands()).not.toContain("save_cloud_session");
    expect(root.querySelector(".login-screen")).not.toBeNull();
    expect(control("Password").value).toBe("demo password");
    expect(control("Mirovane cloud URL").value).toBe("http://127.0.0.1:9//");
  });

  it("reports a session that cannot be stored", async () => {
    native.failures.set("save_cloud_session", "storing the token in the secret store failed");
    await startSignedOut();
    submit("Connect this device");
    await until(() => expect(notice()).toBe("Could not sign in: storing the token in the secret store failed"));
    expect(root.querySelector(".login-screen")).not.toBeNull();
  });
});

describe("signed-in actions", () => {
  it("creates a document, refreshes with a status call and names it", async () => {
    await startSignedIn();
    await open("Office");
    await type("File name", "");
    button("Sheet").click();
    await until(() => expect(button("Sheet").className).toBe("active"));
    submit("Create file");
    await until(() => expect(notice()).toBe("Document created locally"));
    expect(native.calls.find((call) => call.command === "create_office_document")?.args).toEqual({
      kind: "spreadsheet",
      title: "",
    });
    expect(portal.paths()).toEqual([
      "GET http://127.0.0.1:9/api/portal/offline/status",
      "GET http://127.0.0.1:9/api/portal/offline/status",
    ]);
    expect(root.querySelector(".document-row strong")?.textContent).toBe("Untitled.ods");
    expect(control("File name").value).toBe("");
    await type("File name", "Budget 2025");
    submit("Create file");
    await until(() => expect(notice()).toBe("Budget 2025 created locally"));
  });

  it("reports a document that could not be created and fetches nothing", async () => {
    await startSignedIn();
    await open("Office");
    native.failures.set("create_office_document", "No space left on device (os error 28)");
    const before = native.calls.length;
    submit("Create file");
    await until(() => expect(notice()).toBe("Could not create document: No space left on device (os error 28)"));
    expect(native.commands().slice(before)).toEqual(["create_office_document"]);
    expect(control("File name").value).toBe("Untitled");
  });

  it("queues a message: the form empties, the Undo toast shows, and the message goes to the outbox once the toast closes", async () => {
    await startSignedIn();
    await open("Mail");
    expect(control("To").value).toBe("user@mirovane.example");
    await type("Subject", "Quarterly notes");
    submit("Queue message");
    await until(() => expect(page.toast()).toBe("The message goes to the outbox when this closes"));
    expect([control("To").value, control("Subject").value, control("Message").value]).toEqual(["", "", ""]);
    expect(native.commands()).not.toContain("queue_draft");
    page.buttonNamed("Dismiss").click();
    await until(() => expect(notice()).toBe("Message queued in offline outbox"));
    expect(page.toast()).toBeNull();
    expect(native.calls.find((call) => call.command === "queue_draft")?.args).toMatchObject({
      to: "user@mirovane.example",
      subject: "Quarterly notes",
      body: "Prepared while offline in Mirovane Offline Workspace.",
    });
    const outbox = [...root.querySelectorAll(".mailbox-item")].find((row) => row.textContent?.startsWith("Outbox"));
    await until(() => expect(outbox?.textContent).toBe("Outboxqueued1"));
    await open("Sync");
    expect(root.querySelector(".sync-row strong")?.textContent).toBe("Send Quarterly notes");
    expect(root.querySelector(".sync-row small")?.textContent).toBe("To user@mirovane.example");
    expect(root.querySelector(".sync-row .sync-state")?.textContent).toBe("Queued");
  });


  it("refreshes only the snapshot while offline, and reports a failed refresh", async () => {
    await startSignedIn();
    goOffline();
    const requests = portal.requests.length;
    root.querySelector<HTMLButtonElement>('button[aria-label="Refresh workspace"]')!.click();
    await until(() => expect(notice()).toBe("Workspace refreshed"));
    expect(portal.requests).toHaveLength(requests);
    native.failures.set("get_workspace_snapshot", "Permission denied (os error 13)");
    root.querySelector<HTMLButtonElement>('button[aria-label="Refresh workspace"]')!.click();
    await until(() => expect(notice()).toBe("Could not refresh workspace: Permission denied (os error 13)"));
  });

  it("signs out locally without a status call, and signs in again to the same view", async () => {
    await startSignedIn();
    await open("Settings");
    // Each value is the first thing in its row (the workspace row ends in a button).
    expect([...root.querySelectorAll(".settings-list dd")].map((e) => e.firstChild?.textContent)).toEqual([
      "demo@mirovane.example",
      "/home/test/Documents/Mirovane Offline Workspace",
      "user@mirovane.example",
    ]);
    const requests = portal.requests.length;
    const before = native.calls.length;
    button("Sign out locally").click();
    await until(() => expect(notice()).toBe("Signed out locally. Files remain on this device."));
    expect(root.querySelector(".login-screen")).not.toBeNull();
    expect(native.commands().slice(before)).toEqual(["clear_cloud_session", "get_workspace_snapshot"]);
    expect(portal.requests).toHaveLength(requests);

    await type("Mirovane ID", "demo@mirovane.example");
    submit("Connect this device");
    await until(() => expect(notice()).toBe("Mirovane ID connected to this offline workspace"));
    expect(heading()).toBe("Settings");
  });

  it("keeps the session when it cannot be cleared", async () => {
    await startSignedIn();
    await open("Settings");
    native.failures.set("clear_cloud_session", "Operation not permitted (os error 1)");
    button("Sign out locally").click();
    await until(() => expect(notice()).toBe("Could not sign out: Operation not permitted (os error 1)"));
    expect(liveness()).toBe("assertive");
    expect(root.querySelector(".app-shell")).not.toBeNull();
    expect(native.commands().at(-1)).toBe("clear_cloud_session");
  });

  it("follows the connection without calling anything", async () => {
    await startSignedIn();
    const calls = native.calls.length;
    const requests = portal.requests.length;
    online = false;
    window.dispatchEvent(new Event("offline"));
    await until(() => expect(root.querySelector(".sidebar-status")?.textContent).toBe("Offline"));
    expect(root.querySelector(".status-dot")?.className).toBe("status-dot offline");
    expect(root.querySelector(".connection-pill")?.textContent).toBe("Offline");
    online = true;
    window.dispatchEvent(new Event("online"));
    await until(() => expect(root.querySelector(".connection-pill")?.textContent).toBe("Connected"));
    expect(root.querySelector(".status-dot")?.className).toBe("status-dot online");
    expect(native.calls).toHaveLength(calls);
    expect(portal.requests).toHaveLength(requests);
  });
});

describe("the connection", () => {
  const connectionLine = () =>
    [...root.querySelectorAll(".diagnostic-list div")].find((row) => row.firstChild?.textContent === "Connection")
      ?.lastChild?.textContent;
  const pill = () => root.querySelector(".connection-pill")!;
  const pillIcon = () => pill().querySelector("svg")?.getAttribute("class") ?? "";

  it("is shown by the support diagnostics as the window's events tell it", async () => {
    await startSignedIn();
    await open("Support");
    expect(connectionLine()).toBe("Online");
    goOffline();
    await until(() => expect(connectionLine()).toBe("Offline"));
    online = true;
    window.dispatchEvent(new Event("online"));
    await until(() => expect(connectionLine()).toBe("Online"));
  });

  it("says Can't reach Mirovane in the pill, the sidebar and Support while portal calls fail for the network, and recovers", async () => {
    await startSignedIn();
    portal.replies.set("/offline/status", new TypeError("Load failed"));
    page.refreshButton().click();
    await until(() => expect(notice()).toBe("Could not refresh workspace: Error: Could not reach 127.0.0.1:9: Load failed"));
    expect(page.tone()).toBe("error");
    expect(pill().textContent).toBe("Can't reach Mirovane");
    expect(pillIcon()).toContain("cloud-off");
    expect(root.querySelector(".sidebar-status")?.textContent).toBe("Can't reach Mirovane");
    expect(root.querySelector(".status-dot")?.className).toBe("status-dot unreachable");
    expect(page.banners()).toEqual(["Can't reach Mirovane: the account and support requests wait until the portal answers."]);
    await open("Support");
    expect(connectionLine()).toBe("Can't reach Mirovane");
    // Offline is what the desktop says first.
    goOffline();
    await until(() => expect(pill().textContent).toBe("Offline"));
    expect(page.banners()).toEqual(["This device is offline: your work stays here and goes out when the connection returns."]);
    online = true;
    window.dispatchEvent(new Event("online"));
    await until(() => expect(pill().textContent).toBe("Can't reach Mirovane"));
    // The portal is back: its banner's Retry now finds it.
    portal.replies.set("/offline/status", new FakePortal().replies.get("/offline/status")!);
    page.button("Retry now").click();
    await until(() => expect(notice()).toBe("Workspace refreshed"));
    expect(page.tone()).toBe("success");
    expect(pill().textContent).toBe("Connected");
    expect(pillIcon()).toContain("wifi");
    expect(page.banners()).toEqual([]);
  });

  it("ends the sign-in when the portal refuses the token: Sign in again opens the form with the address filled in, the workspace untouched", async () => {
    await startSignedIn();
    await until(() => expect(adapterLines()[0]).toBe("signed in as demo@mirovane.example"));
    portal.replies.set("/offline/status", { status: 401, statusText: "Unauthorized", body: { error: "Offline token is not valid. Sign in again." } });
    page.refreshButton().click();
    await until(() => expect(page.banners()).toEqual(["Your Mirovane sign-in has ended on this device: the portal no longer accepts it."]));
    expect(notice()).toBe("Could not refresh workspace: Error: Offline token is not valid. Sign in again.");
    // The Workspace view no longer says "signed in as".
    expect(adapterLines()[0]).toBe("Sign-in ended: sign in again to reconnect");
    const calls = native.calls.length;
    page.button("Sign in again").click();
    await until(() => expect(root.querySelector(".login-screen")).not.toBeNull());
    expect([control("Mirovane cloud URL").value, control("Mirovane ID").value, control("Password").value]).toEqual([
      "http://127.0.0.1:9",
      "demo@mirovane.example",
      "",
    ]);
    expect(native.calls.slice(calls).map((call) => call.command)).toEqual([]);
    button("Back to the workspace").click();
    await until(() => expect(root.querySelector(".app-shell")).not.toBeNull());
    page.button("Sign in again").click();
    await until(() => expect(root.querySelector(".login-screen")).not.toBeNull());
    await type("Password", "secret");
    submit("Connect this device");
    await until(() => expect(notice()).toBe("Mirovane ID connected to this offline workspace"));
    expect(page.banners()).toEqual([]);
    expect(native.commands()).not.toContain("clear_cloud_session");
  });
});

describe("the compose form's recipient", () => {
  const refreshOnce = async () => {
    const before = native.calls.length;
    root.querySelector<HTMLButtonElement>('button[aria-label="Refresh workspace"]')!.click();
    await until(() => expect(native.commands().slice(before)).toContain("save_cloud_session"));
    await until(() => expect(root.querySelector<HTMLButtonElement>('button[aria-label="Refresh workspace"]')!.disabled).toBe(false));
  };
  const mailAccount = (address: string) => ({
    status: 200,
    body: { mailAccounts: [{ address, provider: "Mirovane Mail" }] },
  });

  it("follows the account's address while the user has not edited it", async () => {
    await startSignedIn();
    portal.replies.set("/offline/status", mailAccount("new@mirovane.example"));
    await refreshOnce();
    await open("Mail");
    expect(control("To").value).toBe("new@mirovane.example");
  });

  it("keeps what the user typed through a refresh, a new document and a sign-in", async () => {
    await startSignedIn();
    await open("Mail");
    await type("To", "colleague@example.org");

    portal.replies.set("/offline/status", mailAccount("new@mirovane.example"));
    await refreshOnce();
    expect(control("To").value).toBe("colleague@example.org");

    await open("Office");
    submit("Create file");
    await until(() => expect(notice()).toBe("Untitled created locally"));
    await open("Mail");
    expect(control("To").value).toBe("colleague@example.org");

    await open("Settings");
    button("Sign out locally").click();
    await until(() => expect(root.querySelector(".login-screen")).not.toBeNull());
    submit("Connect this device");
    await until(() => expect(notice()).toBe("Mirovane ID connected to this offline workspace"));
    await open("Mail");
    expect(control("To").value).toBe("colleague@example.org");
  });

  it("keeps what the user typed while the start-up status call was under way", async () => {
    let answer!: (response: Response) => void;
    portal.fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    native.session = structuredClone(storedSession);
    mount();
    await until(() => expect(notice()).toBe("Local workspace ready"));
    await open("Mail");
    await type("To", "colleague@example.org");
    answer(new Response(JSON.stringify({ mailAccounts: [{ address: "new@mirovane.example" }] }), { status: 200 }));
    await until(() => expect(native.commands()).toContain("save_cloud_session"));
    await until(() => expect(root.querySelector(".account-strip strong")?.textContent).toBe("new@mirovane.example"));
    expect(control("To").value).toBe("colleague@example.org");
  });
});

describe("the status notice", () => {
  it("announces a document whose title reads like a failure politely, the refresh's failure too", async () => {
    await startSignedIn();
    await open("Office");
    await type("File name", "Could not wait");
    submit("Create file");
    await until(() => expect(notice()).toBe("Could not wait created locally"));
    expect(liveness()).toBe("polite");
    portal.replies.set("/offline/status", { status: 500, statusText: "Internal Server Error", body: "" });
    submit("Create file");
    await until(() =>
      expect(notice()).toBe(
        "Could not wait created locally; could not refresh the account status: Error: Internal Server Error",
      ),
    );
    expect(liveness()).toBe("polite");
  });

  it("announces failures assertively and results politely", async () => {
    portal.replies.set("/offline/auth/login", { status: 401, statusText: "Unauthorized", body: { error: "Wrong password" } });
    mount();
    await until(() => expect(notice()).toBe(signedOutPrompt));
    expect(liveness()).toBe("polite");
    submit("Connect this device");
    await until(() => expect(notice()).toBe("Could not sign in: Error: Wrong password"));
    expect(liveness()).toBe("assertive");
    portal.replies.delete("/offline/auth/login");
    portal.replies.set("/offline/auth/login", new FakePortal().replies.get("/offline/auth/login")!);
    submit("Connect this device");
    await until(() => expect(notice()).toBe("Mirovane ID connected to this offline workspace"));
    expect(liveness()).toBe("polite");
  });

  it.each([
    ["error", { failed: 1 }, "circle-alert", "assertive"],
    ["warning", { retrying: 1 }, "triangle-alert", "polite"],
    ["success", { sent: 1 }, "circle-check", "polite"],
    ["info", {}, "info", "polite"],
  ] as const)("shows a notice of tone %s in a look of its own, with its icon", async (tone, outcome, icon, politeness) => {
    await startSignedIn();
    window.dispatchEvent(new CustomEvent(syncFinishedEvent, { detail: outcome }));
    await until(() => expect(page.tone()).toBe(tone));
    expect(root.querySelector(".notice")?.classList).toContain(`tone-${tone}`);
    expect(root.querySelector(".notice svg")?.getAttribute("class")).toContain(`lucide-${icon}`);
    expect(liveness()).toBe(politeness);
  });
});

describe("support requests", () => {
  async function fillTicket() {
    await startSignedIn();
    await open("Support");
    await type("Request type", "feature");
    await type("Severity", "critical");
    await type("Summary", "Export to PDF");
    await type("Details", "Please add PDF export to the Office view.");
    await type("Expected behavior", "A PDF");
  }

  const ticketFields = () =>
    ["Summary", "Details", "Steps to reproduce", "Expected behavior", "Actual behavior"].map(
      (caption) => control(caption).value,
    );

  it("sends the ticket with the token and empties the text fields", async () => {
    await fillTicket();
    submit("Submit to Mirovane support");
    await until(() => expect(notice()).toBe("MOW-1001 submitted to Mirovane support"));
    const request = portal.requests.at(-1)!;
    expect(request.url).toBe("http://127.0.0.1:9/api/portal/offline/support/tickets");
    expect(request.method).toBe("POST");
    expect(request.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer stored-token" });
    expect(request.body).toMatchObject({
      issueType: "feature",
      severity: "critical",
      title: "Export to PDF",
      description: "Please add PDF export to the Office view.",
      reproductionSteps: "",
      expectedBehavior: "A PDF",
      actualBehavior: "",
      environment: {
        appVersion: "0.1.0",
        online: true,
        rootDir: "/home/test/Documents/Mirovane Offline Workspace",
        officeAdapter: "OpenDocument editing available",
      },
      tags: ["offline-workspace", "feature"],
    });
    expect(ticketFields()).toEqual(["", "", "", "", ""]);
    expect(control("Request type").value).toBe("feature");
    expect(control("Severity").value).toBe("critical");
  });

  it("lists in What gets attached every field the ticket carries besides the form's, with the values it sends", async () => {
    await fillTicket();
    const attached = Object.fromEntries(
      [...root.querySelectorAll(".diagnostic-list > div")].map((row) => [row.querySelector("strong")?.textContent, row.querySelector("span")?.textContent]),
    );
    submit("Submit to Mirovane support");
    await until(() => expect(notice()).toBe("MOW-1001 submitted to Mirovane support"));
    const body = portal.requests.at(-1)!.body as { environment: Record<string, unknown>; tags: string[] };
    const formFields = ["issueType", "severity", "title", "description", "reproductionSteps", "expectedBehavior", "actualBehavior"];
    expect(Object.keys(body).filter((key) => !formFields.includes(key))).toEqual(["environment", "tags"]);
    expect(attached).toEqual({
      Application: `Mirovane Offline Workspace ${body.environment.appVersion}`,
      Device: body.environment.platform,
      Connection: body.environment.online ? "Online" : "Offline",
      "Workspace folder": body.environment.rootDir,
      Office: body.environment.officeAdapter,
      Mail: body.environment.mailAdapter,
      Sync: body.environment.syncAdapter,
      Labels: body.tags.join(", "),
    });
    expect(Object.keys(body.environment)).toHaveLength(7);
  });

  it("refuses to send while offline and keeps every field", async () => {
    await fillTicket();
    goOffline();
    const requests = portal.requests.length;
    submit("Submit to Mirovane support");
    await until(() =>
      expect(notice()).toBe("Support requests need an internet connection. Please try again when online."),
    );
    expect(portal.requests).toHaveLength(requests);
    expect(ticketFields()).toEqual(["Export to PDF", "Please add PDF export to the Office view.", "", "A PDF", ""]);
  });

  it("reports a refused ticket and keeps every field", async () => {
    portal.replies.set("/offline/support/tickets", { status: 500, statusText: "Internal Server Error", body: "oops" });
    await fillTicket();
    submit("Submit to Mirovane support");
    await until(() => expect(notice()).toBe("Could not submit support request: Error: Internal Server Error"));
    expect(ticketFields()[0]).toBe("Export to PDF");
    expect(button("Submit to Mirovane support").disabled).toBe(false);
  });

  it("sends one ticket at a time", async () => {
    await fillTicket();
    let answer!: (response: Response) => void;
    portal.fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    submit("Submit to Mirovane support");
    await until(() => expect(button("Submitting...").disabled).toBe(true));
    submit("Submitting...");
    await until(() => expect(notice()).toBe("Support request is already being submitted"));
    answer(new Response("{}", { status: 201 }));
    await until(() => expect(notice()).toBe("Support ticket submitted to Mirovane support"));
    expect(button("Submit to Mirovane support").disabled).toBe(false);
  });
});

describe("views", () => {
  it("shows the empty states and fallbacks without mail accounts", async () => {
    portal.replies.set("/offline/status", { status: 200, body: { mailAccounts: [] } });
    await startSignedIn();
    const cards = [...root.querySelectorAll(".metric-card")].map((card) => card.textContent);
    expect(cards).toEqual([
      "Folders5/home/test/Documents/Mirovane Offline Workspace",
      "Documents0OpenDocument-first",
      "Mail items0Mirovane Mail",
      "Queued sync0Files and outbox",
    ]);
    await open("Files");
    expect(root.querySelector(".empty-state")?.textContent).toBe("No local documents yet.");
    expect([...root.querySelectorAll(".status-badge")].map((e) => e.textContent)).toEqual([
      "Always accessible",
      "0 local",
    ]);
    await open("Office");
    expect(root.querySelector(".empty-state")?.textContent).toBe("No local documents yet.");
    await open("Sync");
    expect(root.querySelector(".sync-list .empty-state")?.textContent).toBe("No queued sync work.");
    await open("Mail");
    expect(root.querySelector(".account-strip")).toBeNull();
    await open("Settings");
    expect(root.querySelectorAll(".settings-list dd")[2].textContent).toBe("Not connected");
  });

  it("draws document rows with size, time and state", async () => {
    native.documents = [
      {
        name: "Welcome.odt",
        kind: "document",
        path: "/w/Documents/Welcome.odt",
        size_bytes: 8700,
        modified_at: 1_700_000_000,
        sync_state: "local_pending",
      },
      { name: "scan.pdf", kind: "pdf", path: "/w/Documents/scan.pdf", size_bytes: 3 * 1024 * 1024, modified_at: 0, sync_state: "local_pending" },
    ];
    await startSignedIn();
    await open("Files");
    const rows = [...root.querySelectorAll(".document-row")].map((row) =>
      [...row.querySelectorAll("strong, small, :scope > span")].map((e) => e.textContent),
    );
    expect(rows).toEqual([
      ["Welcome.odt", "document \u00b7 8 KB \u00b7 Nov 15, 06:13 AM", "local pending"],
      ["scan.pdf", "pdf \u00b7 3.0 MB \u00b7 new", "local pending"],
    ]);
    expect(root.querySelectorAll(".status-badge")[1].textContent).toBe("2 local");
  });

  it("marks the active navigation entry and the mailbox icons", async () => {
    await startSignedIn();
    await open("Mail");
    const active = [...root.querySelectorAll(".nav-list button.active")].map((e) => e.textContent);
    expect(active).toEqual(["Mail"]);
    const icons = [...root.querySelectorAll(".mailbox-icon svg")].map((svg) => svg.getAttribute("class"));
    expect(icons.map((name) => name?.match(/lucide-([a-z-]+)/)?.[1])).toEqual([
      "inbox",
      "send",
      "pen-line",
      "archive",
      "archive",
      "send",
    ]);
    expect(root.querySelector(".account-strip")?.textContent).toBe(
      "user@mirovane.exampleMirovane Mail cannot be removed from this workspace.",
    );
  });

  it("keeps what the user typed in each form while other views are shown", async () => {
    await startSignedIn();
    await open("Mail");
    await type("To", "colleague@example.org");
    await type("Subject", "Minutes");
    await type("Message", "Draft of the minutes.");
    await open("Files");
    await open("Office");
    await type("File name", "Plan");
    button("Slides").click();
    await until(() => expect(button("Slides").getAttribute("aria-pressed")).toBe("true"));
    await open("Support");
    await type("Severity", "high");
    await type("Summary", "Slow start");
    await open("Workspace");

    await open("Mail");
    expect(["To", "Subject", "Message"].map((caption) => control(caption).value)).toEqual([
      "colleague@example.org",
      "Minutes",
      "Draft of the minutes.",
    ]);
    await open("Office");
    expect(control("File name").value).toBe("Plan");
    expect(button("Slides").getAttribute("aria-pressed")).toBe("true");
    await open("Support");
    expect(control("Severity").value).toBe("high");
    expect(control("Summary").value).toBe("Slow start");
  });

  it("shows another view from its top, not where the last one was scrolled to", async () => {
    await startSignedIn();
    await open("Sync");
    const scrolls = vi.spyOn(window, "scrollTo");
    await open("Files");
    expect(scrolls).toHaveBeenCalledWith(0, 0);
    scrolls.mockClear();
    // A redraw of the same view keeps its place.
    root.querySelector<HTMLButtonElement>('button[aria-label="Refresh workspace"]')!.click();
    await until(() => expect(notice()).toBe("Workspace refreshed"));
    expect(scrolls).not.toHaveBeenCalled();
  });
});
