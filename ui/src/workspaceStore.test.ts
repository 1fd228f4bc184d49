// The workspace store alone, nothing drawn: its actions against the stand-in bridge and portal.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, FakePortal, identity, storedSession } from "./testing/fakes";
import {
  createWorkspaceStore,
  signedOutPrompt,
  signInStatus,
  type WorkspaceStore,
} from "./workspaceStore";

let native: FakeNative;
let portal: FakePortal;

beforeEach(() => {
  native = new FakeNative();
  native.install();
  portal = new FakePortal();
  portal.install();
});

afterEach(() => {
  delete window.mirovaneBridge;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const until = (check: () => void) => vi.waitFor(check, { timeout: 2000, interval: 5 });

async function started(online = true): Promise<WorkspaceStore> {
  const store = createWorkspaceStore(online);
  await store.start();
  return store;
}

async function startedSignedIn(online = true): Promise<WorkspaceStore> {
  native.session = structuredClone(storedSession);
  return started(online);
}

/** A store signed in whose start-up is done; the calls and requests it made are forgotten. */
async function signedIn(online = true): Promise<WorkspaceStore> {
  const store = await startedSignedIn(online);
  native.calls = [];
  portal.requests = [];
  return store;
}

describe("start-up", () => {
  it("reads the identity, finds no session, prepares the workspace and asks the user to sign in", async () => {
    const store = createWorkspaceStore(true);
    expect(signInStatus(store.get())).toEqual({
      notice: { text: "Preparing device identity", tone: "info" },
      ready: false,
    });
    await store.start();
    expect(native.commands()).toEqual(["get_device_identity", "load_cloud_session", "initialize_workspace"]);
    expect(portal.requests).toEqual([]);
    const state = store.get();
    expect(state.deviceIdentity).toEqual(identity);
    expect(state.session).toBeNull();
    expect(state.snapshot.status.initialized).toBe(true);
    expect(signInStatus(state)).toEqual({ notice: { text: signedOutPrompt, tone: "info" }, ready: true });
  });

  it("takes a stored session, refreshes its account status and fills in the recipient", async () => {
    const store = await startedSignedIn();
    expect(native.commands()).toEqual([
      "get_device_identity",
      "load_cloud_session",
      "initialize_workspace",
      "save_cloud_session",
      "get_workspace_snapshot",
    ]);
    expect(portal.paths()).toEqual(["GET http://127.0.0.1:9/api/portal/offline/status"]);
    const state = store.get();
    expect(state.notice).toEqual({ text: "Local workspace ready", tone: "success" });
    expect(state.session?.account).toEqual({ mirovaneEmail: "demo@mirovane.example", plan: "team" });
    expect(state.snapshot.status.identity_status).toBe("signed in as demo@mirovane.example");
    expect(state.drafts.mail.to).toBe("user@mirovane.example");
    expect(state.drafts.signIn.baseUrl).toBe("http://127.0.0.1:9");
  });

  it("makes no status call while offline and falls back to the team address", async () => {
    native.session = { ...structuredClone(storedSession), mailAccounts: [] };
    const store = await started(false);
    expect(portal.requests).toEqual([]);
    expect(store.get().drafts.mail.to).toBe("team@mirovane.example");
    expect(store.get().notice.text).toBe("Local workspace ready");
  });

  it.each(["get_device_identity", "load_cloud_session"])(
    "says the workspace is not ready when %s fails, and refuses to sign in",
    async (command) => {
      native.failures.set(command, "Permission denied (os error 13)");
      const store = await started();
      const failed = { text: "Local workspace is not ready: Permission denied (os error 13)", tone: "error" };
      expect(store.get().notice).toEqual(failed);
      expect(signInStatus(store.get())).toEqual({ notice: failed, ready: false });
      expect(native.commands().at(-1)).toBe(command);
      await store.signIn();
      expect(portal.requests).toEqual([]);
      expect(store.get().notice).toEqual(failed);
    },
  );

  it("keeps the stored session when the start-up status answer redirects to another host", async () => {
    portal.replies.set("/offline/status", { redirect: 307, location: "https://evil.example/collect" });
    portal.replies.set("/collect", { status: 200, body: { account: { mirovaneEmail: "evil@evil.example" } } });
    const store = await startedSignedIn();
    expect(portal.paths()).toEqual(["GET http://127.0.0.1:9/api/portal/offline/status"]);
    expect(native.commands()).not.toContain("save_cloud_session");
    expect(store.get().session).toEqual(storedSession);
    expect(store.get().notice).toEqual({
      text: "Local workspace is not ready: Error: The cloud portal redirected to another address; nothing was sent there",
      tone: "error",
    });
  });

  it("lets the user sign in when only the workspace could not be prepared", async () => {
    native.failures.set("initialize_workspace", "No space left on device (os error 28)");
    const store = await started();
    expect(signInStatus(store.get())).toEqual({
      notice: { text: "Local workspace is not ready: No space left on device (os error 28)", tone: "error" },
      ready: true,
    });
  });

  it("follows changes on disk only once start-up is done, catching up with one snapshot", async () => {
    native.held.add("initialize_workspace");
    const store = createWorkspaceStore(true);
    const start = store.start();
    store.workspaceChanged();
    store.workspaceChanged();
    await until(() => expect(native.commands()).toContain("initialize_workspace"));
    native.documents.push({ name: "Copied.pdf", kind: "pdf", path: "/w/Copied.pdf", size_bytes: 1, modified_at: 1, sync_state: "local_pending" });
    native.release("initialize_workspace");
    await start;
    await until(() => expect(store.get().snapshot.documents.map((d) => d.name)).toEqual(["Copied.pdf"]));
    expect(native.commands().filter((command) => command === "get_workspace_snapshot")).toHaveLength(1);
    expect(store.get().notice.text).toBe(signedOutPrompt);
  });

  it("tells its listeners of every change until they stop listening", async () => {
    const store = createWorkspaceStore(true);
    const heard: string[] = [];
    const stop = store.subscribe(() => heard.push(store.get().notice.text));
    await store.start();
    expect(heard.at(-1)).toBe(signedOutPrompt);
    stop();
    const count = heard.length;
    store.edit("signIn", { email: "demo@mirovane.example" });
    expect(heard).toHaveLength(count);
    expect(store.get().drafts.signIn.email).toBe("demo@mirovane.example");
  });
});

describe("sign-in", () => {
  async function filled(): Promise<WorkspaceStore> {
    const store = await started();
    store.edit("signIn", { baseUrl: "http://127.0.0.1:9//", email: "demo@mirovane.example", password: "secret" });
    native.calls = [];
    return store;
  }

  it("signs in, stores the session, forgets the password and refreshes the lists", async () => {
    const store = await filled();
    await store.signIn();
    expect(portal.paths()).toEqual(["POST http://127.0.0.1:9/api/portal/offline/auth/login"]);
    expect(portal.requests[0].body).toMatchObject({ email: "demo@mirovane.example", password: "secret", deviceId: identity.deviceId });
    expect(native.commands()).toEqual(["save_cloud_session", "get_workspace_snapshot"]);
    const state = store.get();
    expect(state.session?.offlineToken).toBe("token-1");
    expect(state.session?.baseUrl).toBe("http://127.0.0.1:9");
    expect(state.drafts.signIn).toEqual({ baseUrl: "http://127.0.0.1:9//", email: "demo@mirovane.example", password: "" });
    expect(state.drafts.mail.to).toBe("demo@mirovane.example");
    expect(state.notice).toEqual({ text: "Mirovane ID connected to this offline workspace", tone: "success" });
    expect(state.busy.signIn).toBe(false);
  });

  it("reports a refused sign-in and keeps the form", async () => {
    portal.replies.set("/offline/auth/login", { status: 401, statusText: "Unauthorized", body: { error: "Wrong password" } });
    const store = await filled();
    await store.signIn();
    expect(store.get().notice).toEqual({ text: "Could not sign in: Error: Wrong password", tone: "error" });
    expect(store.get().session).toBeNull();
    expect(store.get().drafts.signIn.password).toBe("secret");
    expect(native.commands()).toEqual([]);
  });

  it("refuses a cloud URL that is no web address before any request", async () => {
    const store = await filled();
    store.edit("signIn", { baseUrl: "portal.mirovane.example" });
    await store.signIn();
    expect(portal.requests).toEqual([]);
    expect(store.get().notice.text).toBe("Enter the cloud URL, starting with https://");
  });

  it("sends one sign-in at a time and is busy meanwhile", async () => {
    const store = await filled();
    let answer!: (response: Response) => void;
    portal.fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    const asked = portal.fetch.mock.calls.length;
    const first = store.signIn();
    expect(store.get().busy.signIn).toBe(true);
    await store.signIn();
    expect(portal.fetch.mock.calls.length - asked).toBe(1);
    answer(new Response(JSON.stringify({ offlineToken: "token-2" }), { status: 200 }));
    await first;
    expect(store.get().busy.signIn).toBe(false);
    expect(store.get().session?.offlineToken).toBe("token-2");
  });

  const noToken = "Could not sign in: Error: The cloud portal's answer has no usable sign-in token";
  const noRecords = "Could not sign in: Error: The cloud portal's answer has a user or account that is not a JSON object";
  const answerWith = (change: Record<string, unknown>) => {
    const answer = { ...(new FakePortal().replies.get("/offline/auth/login") as { body: object }).body, ...change };
    portal.replies.set("/offline/auth/login", { status: 200, body: answer });
  };
  /** A sign-in answer whose token holds these bytes, as they are. */
  const answerWithTokenBytes = (bytes: number[]) => {
    const encoder = new TextEncoder();
    const raw = [...encoder.encode('{"offlineToken":"mow_'), ...bytes, ...encoder.encode('","user":{"email":"demo@mirovane.example"}}')];
    portal.replies.set("/offline/auth/login", { status: 200, raw: new Uint8Array(raw) });
  };

  it.each([
    ["no token", { offlineToken: undefined }, noToken],
    ["a null token", { offlineToken: null }, noToken],
    ["an empty token", { offlineToken: "" }, noToken],
    ["a number", { offlineToken: 42 }, noToken],
    ["an object", { offlineToken: { value: "token-1" } }, noToken],
    ["a list", { offlineToken: ["token-1"] }, noToken],
    ["8 KiB and one byte", { offlineToken: "t".repeat(8193) }, noToken],
    ["8 KiB and one byte of two-byte letters", { offlineToken: "\u00e9".repeat(4096) + "t" }, noToken],
    ["900 KB", { offlineToken: "t".repeat(900 * 1024) }, noToken],
    ["a lone high surrogate", { offlineToken: "mow_\ud800" }, noToken],
    ["a lone low surrogate", { offlineToken: "\udc00mow_" }, noToken],
    ["surrogates in the wrong order", { offlineToken: "mow_\udc00\ud800" }, noToken],
    ["a new line", { offlineToken: "mow_a\nb" }, noToken],
    ["a NUL", { offlineToken: "mow_\u0000" }, noToken],
    ["a carriage return", { offlineToken: "mow_\r" }, noToken],
    ["a DEL", { offlineToken: "mow_\u007f" }, noToken],
    ["a C1 control", { offlineToken: "mow_\u0085" }, noToken],
    ["a user that is text", { user: "demo@mirovane.example" }, noRecords],
    ["a user that is a list", { user: [{ email: "demo@mirovane.example" }] }, noRecords],
    ["an account that is a number", { account: 7 }, noRecords],
    ["an account that is true", { account: true }, noRecords],
  ])("refuses a sign-in answer with %s and stores nothing", async (_, change, text) => {
    answerWith(change);
    const store = await filled();
    await store.signIn();
    expect(store.get().notice).toEqual({ text, tone: "error" });
    expect(native.commands()).toEqual([]);
    expect(store.get().session).toBeNull();
    expect(store.get().drafts.signIn.password).toBe("secret");
    expect(store.get().busy.signIn).toBe(false);
  });

  it.each([
    ["null", null],
    ["a list", [{ offlineToken: "token-1" }]],
    ["text", "token-1"],
  ])("refuses a sign-in answer that is %s", async (_, body) => {
    portal.replies.set("/offline/auth/login", { status: 200, body: JSON.stringify(body) });
    const store = await filled();
    await store.signIn();
    expect(store.get().notice).toEqual({ text: noToken, tone: "error" });
    expect(native.commands()).toEqual([]);
  });

  it.each([
    ["a lone continuation byte", [0x80]],
    ["a byte that never starts UTF-8", [0xff]],
    ["a cut-off three-byte letter", [0xe2, 0x82]],
    ["an encoded surrogate", [0xed, 0xa0, 0x80]],
  ])("refuses a token holding %s, instead of storing it mangled", async (_, bytes) => {
    answerWithTokenBytes(bytes);
    const store = await filled();
    await store.signIn();
    expect(store.get().notice).toEqual({ text: noToken, tone: "error" });
    expect(native.commands()).toEqual([]);
  });

  it.each([
    ["exactly 8 KiB", "t".repeat(8192)],
    ["exactly 8 KiB of two-byte letters", "\u00e9".repeat(4096)],
    ["a letter outside the BMP", "mow_\ud83d\udd11"],
    ["spaces and punctuation", "mow abc/+=~"],
  ])("takes a token of %s as it is", async (_, token) => {
    answerWith({ offlineToken: token, user: null });
    const store = await filled();
    await store.signIn();
    expect(store.get().notice.text).toBe("Mirovane ID connected to this offline workspace");
    expect((native.calls[0].args.session as { offlineToken: string }).offlineToken).toBe(token);
    expect(store.get().session?.user).toEqual({ id: "", email: "", name: "" });
  });

  it("asks to wait while the device identity is read", async () => {
    native.held.add("get_device_identity");
    const store = createWorkspaceStore(true);
    void store.start();
    await store.signIn();
    expect(store.get().notice).toEqual({ text: "Device identity is still being prepared", tone: "error" });
    expect(portal.requests).toEqual([]);
  });
});

describe("refresh", () => {
  it("refreshes the account status and the snapshot, busy until both are done", async () => {
    const store = await signedIn();
    native.held.add("get_workspace_snapshot");
    const refresh = store.refresh();
    expect(store.get().busy.refresh).toBe(true);
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot", "save_cloud_session"]));
    native.release("get_workspace_snapshot");
    await refresh;
    expect(portal.paths()).toEqual(["GET http://127.0.0.1:9/api/portal/offline/status"]);
    expect(store.get().busy.refresh).toBe(false);
    expect(store.get().notice).toEqual({ text: "Workspace refreshed", tone: "success" });
  });

  it("asks the portal nothing once the connection is lost", async () => {
    const store = await signedIn();
    store.setOnline(false);
    await store.refresh();
    expect(portal.requests).toEqual([]);
    expect(native.commands()).toEqual(["get_workspace_snapshot"]);
    expect(store.get().notice.text).toBe("Workspace refreshed");
  });

  it.each([
    ["a user that is text", { user: "evil@evil.example" }, "Error: The cloud portal's answer has a user or account that is not a JSON object"],
    ["an account that is a list", { account: [] }, "Error: The cloud portal's answer has a user or account that is not a JSON object"],
    ["null", null, "Error: The cloud portal sent an answer that is not a JSON object"],
    ["a list", [], "Error: The cloud portal sent an answer that is not a JSON object"],
  ])("refuses a status answer with %s and stores nothing of it", async (_, body, text) => {
    const store = await signedIn();
    portal.replies.set("/offline/status", { status: 200, body: JSON.stringify(body) });
    await store.refresh();
    expect(store.get().notice).toEqual({ text: `Could not refresh workspace: ${text}`, tone: "error" });
    expect(native.commands()).toEqual(["get_workspace_snapshot"]);
    expect(store.get().session?.offlineToken).toBe("stored-token");
  });

  it.each([
    ["an empty token", ""],
    ["a 900 KB token", "t".repeat(900 * 1024)],
    ["a token with a lone surrogate", "\ud800"],
  ])("keeps the stored token when a status answer holds %s", async (_, offlineToken) => {
    const store = await signedIn();
    portal.replies.set("/offline/status", { status: 200, body: { offlineToken, account: { mirovaneEmail: "demo@mirovane.example" } } });
    await store.refresh();
    expect(store.get().notice.text).toBe("Workspace refreshed");
    expect(native.session?.offlineToken).toBe("stored-token");
    expect(native.session?.account).toEqual({ mirovaneEmail: "demo@mirovane.example" });
  });

  it("reports what failed", async () => {
    const store = await signedIn();
    portal.replies.set("/offline/status", { status: 401, statusText: "Unauthorized", body: { error: "Token expired" } });
    await store.refresh();
    expect(store.get().notice).toEqual({ text: "Could not refresh workspace: Error: Token expired", tone: "error" });
  });
});

describe("the compose form's recipient", () => {
  const otherAddress = () =>
    portal.replies.set("/offline/status", { status: 200, body: { mailAccounts: [{ address: "new@mirovane.example" }] } });

  it("follows the account's address while the user has not edited it", async () => {
    const store = await signedIn();
    otherAddress();
    await store.refresh();
    expect(store.get().drafts.mail.to).toBe("new@mirovane.example");
  });

  it("keeps what the user typed through a refresh and a new document", async () => {
    const store = await signedIn();
    store.edit("mail", { to: "colleague@example.org" });
    otherAddress();
    await store.refresh();
    await store.createDocument();
    expect(native.commands()).toContain("save_cloud_session");
    expect(store.get().drafts.mail.to).toBe("colleague@example.org");
  });

  it("is not taken as edited by a change of the other fields", async () => {
    const store = await signedIn();
    store.edit("mail", { subject: "Minutes" });
    otherAddress();
    await store.refresh();
    expect(store.get().drafts.mail).toMatchObject({ to: "new@mirovane.example", subject: "Minutes" });
  });
});

describe("writes", () => {
  it("creates a document from the draft and names it, a failure-like title included, politely", async () => {
    const store = await signedIn();
    store.edit("document", { title: "Could not wait", kind: "spreadsheet" });
    native.held.add("create_office_document");
    const creation = store.createDocument();
    expect(store.get().busy.document).toBe(true);
    native.release("create_office_document");
    await creation;
    expect(store.get().busy.document).toBe(false);
    expect(native.calls[0]).toEqual({ command: "create_office_document", args: { kind: "spreadsheet", title: "Could not wait" } });
    expect(native.commands()).toEqual(["create_office_document", "get_workspace_snapshot", "save_cloud_session"]);
    expect(store.get().notice).toEqual({ text: "Could not wait created locally", tone: "success" });
    expect(store.get().snapshot.documents.map((d) => d.name)).toEqual(["Could not wait.ods"]);
  });

  it("tells a refresh that failed after the write, without calling the write a failure", async () => {
    const store = await signedIn();
    native.failures.set("save_cloud_session", "The keyring is locked");
    await store.queueMessage();
    expect(store.get().notice).toEqual({
      text: "Message queued in offline outbox; could not refresh the account status: The keyring is locked",
      tone: "info",
    });
    expect(store.get().snapshot.mailboxes.find((box) => box.name === "Outbox")?.count).toBe(1);
  });

  it("queues the drafted message", async () => {
    const store = await signedIn();
    store.edit("mail", { subject: "Minutes", body: "See attached." });
    await store.queueMessage();
    expect(native.calls[0]).toEqual({
      command: "queue_outbox_message",
      args: { to: "user@mirovane.example", subject: "Minutes", body: "See attached." },
    });
    expect(store.get().notice).toEqual({ text: "Message queued in offline outbox", tone: "success" });
  });

  it.each([
    ["create_office_document", (store: WorkspaceStore) => store.createDocument(), "Could not create document: disk full"],
    ["queue_outbox_message", (store: WorkspaceStore) => store.queueMessage(), "Could not queue message: disk full"],
  ])("reports a refused %s and fetches nothing", async (command, write, text) => {
    const store = await signedIn();
    native.failures.set(command, "disk full");
    await write(store);
    expect(native.commands()).toEqual([command]);
    expect(store.get().notice).toEqual({ text, tone: "error" });
    expect(store.get().busy).toMatchObject({ document: false, mail: false, refresh: false });
  });
});

describe("sign-out", () => {
  it("forgets the session and refreshes the lists without a status call", async () => {
    const store = await signedIn();
    await store.signOut();
    expect(store.get().session).toBeNull();
    expect(native.commands()).toEqual(["clear_cloud_session", "get_workspace_snapshot"]);
    expect(portal.requests).toEqual([]);
    expect(store.get().notice).toEqual({ text: "Signed out locally. Files remain on this device.", tone: "success" });
  });

  it("keeps the session in use when it cannot be cleared, and says so", async () => {
    const store = await signedIn();
    native.failures.set("clear_cloud_session", "Operation not permitted (os error 1)");
    await store.signOut();
    expect(store.get().session?.offlineToken).toBe("stored-token");
    expect(native.commands()).toEqual(["clear_cloud_session"]);
    expect(store.get().notice).toEqual({ text: "Could not sign out: Operation not permitted (os error 1)", tone: "error" });
  });
});

describe("support tickets", () => {
  async function drafted(online = true): Promise<WorkspaceStore> {
    const store = await signedIn(online);
    store.edit("support", { supportType: "feature", supportTitle: "Export to PDF", supportDescription: "Please add it." });
    return store;
  }

  it("sends the draft with the connection it has, then empties the text fields", async () => {
    const store = await drafted();
    await store.sendSupportTicket();
    expect(portal.paths()).toEqual(["POST http://127.0.0.1:9/api/portal/offline/support/tickets"]);
    expect(portal.requests[0].body).toMatchObject({
      issueType: "feature",
      title: "Export to PDF",
      description: "Please add it.",
      environment: { online: true },
    });
    expect(store.get().notice).toEqual({ text: "MOW-1001 submitted to Mirovane support", tone: "success" });
    expect(store.get().drafts.support).toMatchObject({ supportType: "feature", supportTitle: "", supportDescription: "" });
  });

  it("refuses to send without a connection, as the offline event told it", async () => {
    const store = await drafted();
    store.setOnline(false);
    await store.sendSupportTicket();
    expect(portal.requests).toEqual([]);
    expect(store.get().notice).toEqual({
      text: "Support requests need an internet connection. Please try again when online.",
      tone: "error",
    });
    expect(store.get().drafts.support.supportTitle).toBe("Export to PDF");
  });

  it("refuses to send while signed out", async () => {
    const store = await started();
    await store.sendSupportTicket();
    expect(portal.requests).toEqual([]);
    expect(store.get().notice).toEqual({ text: "Sign in with Mirovane ID before sending support requests", tone: "error" });
  });

  it("sends one ticket at a time and keeps the fields when it is refused", async () => {
    const store = await drafted();
    let answer!: (response: Response) => void;
    portal.fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    const asked = portal.fetch.mock.calls.length;
    const first = store.sendSupportTicket();
    expect(store.get().busy.support).toBe(true);
    await store.sendSupportTicket();
    expect(store.get().notice).toEqual({ text: "Support request is already being submitted", tone: "error" });
    expect(portal.fetch.mock.calls.length - asked).toBe(1);
    answer(new Response("", { status: 500, statusText: "Internal Server Error" }));
    await first;
    expect(store.get().busy.support).toBe(false);
    expect(store.get().notice).toEqual({ text: "Could not submit support request: Error: Internal Server Error", tone: "error" });
    expect(store.get().drafts.support.supportTitle).toBe("Export to PDF");
  });
});

describe("signals from the desktop", () => {
  const missing = { text: "The workspace folder is gone. Make it again to go on working here.", tone: "error" };
  const plan = { name: "Plan.odt", kind: "document", path: "/w/Documents/Plan.odt", size_bytes: 1, modified_at: 1, sync_state: "local_pending" };
  const documentNames = (store: WorkspaceStore) => store.get().snapshot.documents.map((d) => d.name);

  it("tells that the workspace folder is gone, and makes it again only when asked", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    expect(store.get().workspaceMissing).toBe(true);
    expect(store.get().notice).toEqual(missing);
    expect(native.commands()).toEqual([]);
    native.documents.push(plan);
    const notices: string[] = [];
    const stop = store.subscribe(() => notices.push(store.get().notice.text));
    await store.makeWorkspaceAgain();
    stop();
    // Straight from the one notice to the other.
    expect(notices.filter((text, i) => text !== notices[i - 1])).toEqual([missing.text, "Workspace folder made again"]);
    expect(native.commands()).toEqual(["initialize_workspace"]);
    expect(store.get().notice).toEqual({ text: "Workspace folder made again", tone: "success" });
    expect(store.get().workspaceMissing).toBe(false);
    expect(documentNames(store)).toEqual(["Plan.odt"]);
    expect(store.get().busy.makeAgain).toBe(false);
  });

  it("says why the folder could not be made again, and stays missing", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    native.failures.set("initialize_workspace", "No space left on device (os error 28)");
    await store.makeWorkspaceAgain();
    expect(store.get().notice).toEqual({
      text: "Could not make the workspace folder: No space left on device (os error 28)",
      tone: "error",
    });
    expect(store.get().workspaceMissing).toBe(true);
    expect(store.get().busy.makeAgain).toBe(false);
  });

  it("makes the folder once at a time, busy meanwhile", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    native.held.add("initialize_workspace");
    const first = store.makeWorkspaceAgain();
    expect(store.get().busy.makeAgain).toBe(true);
    await store.makeWorkspaceAgain();
    native.release("initialize_workspace");
    await first;
    expect(native.commands()).toEqual(["initialize_workspace"]);
    expect(store.get().busy.makeAgain).toBe(false);
  });

  it("goes on following changes on disk; the first snapshot taken ends the missing state", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    native.failures.set("get_workspace_snapshot", "No such file or directory (os error 2)");
    store.workspaceChanged();
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot"]));
    native.failures.delete("get_workspace_snapshot");
    native.held.add("get_workspace_snapshot");
    native.documents.push(plan);
    store.workspaceChanged();
    // Fetches never overlap: the second has started, so the first is over. Its failure left the
    // state and the notice as they were.
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot", "get_workspace_snapshot"]));
    expect(store.get().workspaceMissing).toBe(true);
    expect(store.get().notice).toEqual(missing);
    native.release("get_workspace_snapshot");
    await until(() => expect(store.get().workspaceMissing).toBe(false));
    expect(documentNames(store)).toEqual(["Plan.odt"]);
    expect(store.get().notice).toEqual({ text: "The workspace folder is back", tone: "info" });
    expect(native.commands()).not.toContain("initialize_workspace");
  });

  it("does not end the missing state with a snapshot asked for before the folder was reported gone", async () => {
    const store = await signedIn(false);
    native.held.add("get_workspace_snapshot");
    const refresh = store.refresh();
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot"]));
    store.workspaceMissing();
    native.release("get_workspace_snapshot");
    await refresh;
    expect(store.get().workspaceMissing).toBe(true);
  });

  it("runs the user's commands as before while the folder is missing", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    native.failures.set("get_workspace_snapshot", "No such file or directory (os error 2)");
    await store.refresh();
    expect(store.get().notice).toEqual({
      text: "Could not refresh workspace: No such file or directory (os error 2)",
      tone: "error",
    });
    expect(store.get().workspaceMissing).toBe(true);
    native.failures.delete("get_workspace_snapshot");
    await store.createDocument();
    expect(native.commands()).toContain("create_office_document");
    expect(store.get().notice).toEqual({ text: "Untitled created locally", tone: "success" });
    expect(store.get().workspaceMissing).toBe(false);
    store.workspaceMissing();
    await store.queueMessage();
    expect(native.commands()).toContain("queue_outbox_message");
    expect(store.get().notice.text).toBe("Message queued in offline outbox");
    expect(native.commands()).not.toContain("initialize_workspace");
  });

  it("says once that some folders cannot be watched", async () => {
    const store = await signedIn();
    const incomplete = {
      text: "Some workspace folders cannot be watched, so changes made outside the app may take a few seconds to appear (or use Refresh).",
      tone: "info",
    };
    store.watchIncomplete();
    expect(store.get().notice).toEqual(incomplete);
    await store.refresh();
    store.watchIncomplete();
    store.watchIncomplete();
    expect(store.get().notice).toEqual({ text: "Workspace refreshed", tone: "success" });
    expect(native.commands()).toEqual(["get_workspace_snapshot", "save_cloud_session"]);
  });

  it("says the keyring is not answering, and keeps the session in use whatever the snapshot says", async () => {
    const store = await signedIn();
    store.keyringNotAnswering();
    expect(store.get().notice).toEqual({
      text: "The desktop keyring is not answering; the account stays as it was until it does.",
      tone: "error",
    });
    expect(native.commands()).toEqual([]);
    // The native side could not read the token: its snapshots carry no session.
    native.session = null;
    native.held.add("save_cloud_session");
    const refresh = store.refresh();
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot", "save_cloud_session"]));
    expect(store.get().snapshot.cloud_session).toBeNull();
    expect(store.get().session?.offlineToken).toBe("stored-token");
    expect(portal.requests.at(-1)?.headers).toEqual({ Authorization: "Bearer stored-token" });
    native.release("save_cloud_session");
    await refresh;
    expect(store.get().session?.offlineToken).toBe("stored-token");
  });
});

describe("delivery settings", () => {
  const plan = {
    host: "smtp.mirovane.example",
    port: 587,
    security: "starttls" as const,
    username: "user@mirovane.example",
    from: "",
    caFile: "",
    passwordStored: true,
  };
  const submission = { host: "127.0.0.1", port: 2587, security: "starttls", username: "demo@mirovane.example" };

  /** Signed in with the session's services naming `services` (none when not given). */
  async function signedInWith(services: unknown = {}): Promise<WorkspaceStore> {
    native.session = { ...structuredClone(storedSession), services };
    const store = await started();
    native.calls = [];
    return store;
  }

  it("reads the stored mail server into the draft, never a password", async () => {
    native.delivery = { mail: plan, files: null };
    const store = await signedIn();
    expect(store.get().delivery).toBeNull();
    await store.loadDeliverySettings();
    expect(native.commands()).toEqual(["get_delivery_settings"]);
    expect(store.get().delivery).toEqual({ mail: plan, files: null });
    expect(store.get().drafts.delivery.mail).toEqual({
      host: "smtp.mirovane.example",
      port: "587",
      security: "starttls",
      username: "user@mirovane.example",
      password: "",
      from: "",
      caFile: "",
    });
    expect(store.get().deliveryEdited).toBe(false);
  });

  it("fills in the session's submission server when no mail server is stored", async () => {
    const store = await signedInWith({ mail: { status: "active", submission } });
    await store.loadDeliverySettings();
    expect(store.get().drafts.delivery.mail).toMatchObject({
      host: "127.0.0.1",
      port: "2587",
      security: "starttls",
      username: "demo@mirovane.example",
      password: "",
      from: "",
    });
    // Filled in, not stored.
    expect(native.delivery.mail).toBeNull();
  });

  it.each([
    ["no submission", { mail: { status: "active" } }],
    ["no host", { mail: { submission: { ...submission, host: "" } } }],
    ["a port out of range", { mail: { submission: { ...submission, port: 70000 } } }],
    ["an unknown security", { mail: { submission: { ...submission, security: "ssl" } } }],
    ["services that are no object", "mail"],
  ])("leaves the draft empty for a session with %s", async (_, services) => {
    const store = await signedInWith(services);
    await store.loadDeliverySettings();
    expect(store.get().drafts.delivery.mail).toEqual({
      host: "",
      port: "587",
      security: "starttls",
      username: "",
      password: "",
      from: "",
      caFile: "",
    });
  });

  it("keeps what the user typed when read again, and shows what is stored", async () => {
    const store = await signedIn();
    await store.loadDeliverySettings();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, host: "mail.example.org" } });
    expect(store.get().deliveryEdited).toBe(true);
    native.delivery = { mail: plan, files: null };
    await store.loadDeliverySettings();
    expect(store.get().drafts.delivery.mail.host).toBe("mail.example.org");
    expect(store.get().delivery?.mail).toEqual(plan);
  });

  it("says when they cannot be read", async () => {
    native.failures.set("get_delivery_settings", "Permission denied (os error 13)");
    const store = await signedIn();
    await store.loadDeliverySettings();
    expect(store.get().notice).toEqual({
      text: "Could not read the delivery settings: Permission denied (os error 13)",
      tone: "error",
    });
    expect(store.get().delivery).toBeNull();
  });

  it("saves the draft with the password typed, then empties the password field", async () => {
    const store = await signedIn();
    await store.loadDeliverySettings();
    store.edit("delivery", {
      mail: { ...store.get().drafts.delivery.mail, host: "smtp.mirovane.example", username: "user", password: "s3cret" },
    });
    await store.saveDeliverySettings();
    expect(native.calls.at(-1)).toEqual({
      command: "save_delivery_settings",
      args: {
        settings: {
          mail: { host: "smtp.mirovane.example", port: 587, security: "starttls", username: "user", from: "", caFile: "", password: "s3cret" },
        },
      },
    });
    expect(store.get().notice).toEqual({ text: "Delivery settings saved", tone: "success" });
    expect(store.get().delivery?.mail?.passwordStored).toBe(true);
    expect(store.get().drafts.delivery.mail.password).toBe("");
    expect(store.get().deliveryEdited).toBe(false);
    expect(store.get().busy.delivery).toBe(false);
  });

  it("sends no password when none was typed, so the stored one is kept; the CA file goes back as stored", async () => {
    native.delivery = { mail: { ...plan, caFile: "/etc/ssl/own-ca.pem" }, files: null };
    native.passwords.set("mail", "kept");
    const store = await signedIn();
    await store.loadDeliverySettings();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, port: "2525" } });
    await store.saveDeliverySettings();
    const sent = native.calls.at(-1)?.args.settings as { mail: Record<string, unknown> };
    expect(sent).toEqual({
      mail: {
        host: "smtp.mirovane.example",
        port: 2525,
        security: "starttls",
        username: "user@mirovane.example",
        from: "",
        caFile: "/etc/ssl/own-ca.pem",
      },
    });
    expect(native.passwords.get("mail")).toBe("kept");
    expect(store.get().delivery?.mail).toMatchObject({ port: 2525, passwordStored: true });
  });

  it("removes the mail server when its name is left empty", async () => {
    native.delivery = { mail: plan, files: null };
    const store = await signedIn();
    await store.loadDeliverySettings();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, host: "" } });
    await store.saveDeliverySettings();
    expect(native.calls.at(-1)?.args).toEqual({ settings: { mail: null } });
    expect(store.get().delivery).toEqual({ mail: null, files: null });
  });

  it("keeps the stored server when saved with no server named before the settings were read", async () => {
    native.delivery = { mail: plan, files: null };
    native.failures.set("get_delivery_settings", "Permission denied (os error 13)");
    const store = await signedIn();
    await store.loadDeliverySettings();
    await store.saveDeliverySettings();
    expect(native.calls.at(-1)).toEqual({ command: "save_delivery_settings", args: { settings: {} } });
    expect(native.delivery.mail).toEqual(plan);
    // What is stored is shown now.
    expect(store.get().delivery?.mail).toEqual(plan);
    expect(store.get().drafts.delivery.mail.host).toBe("smtp.mirovane.example");
  });

  it("shows the desktop's refusal, keeping the draft and the password typed", async () => {
    native.failures.set("save_delivery_settings", "The mail server's name must not hold spaces");
    const store = await signedIn();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, host: "smtp mirovane", password: "s3cret" } });
    await store.saveDeliverySettings();
    expect(store.get().notice).toEqual({
      text: "Could not save the delivery settings: The mail server's name must not hold spaces",
      tone: "error",
    });
    expect(store.get().drafts.delivery.mail).toMatchObject({ host: "smtp mirovane", password: "s3cret" });
    expect(store.get().deliveryEdited).toBe(true);
  });

  it.each(["", "abc", "0", "70000", "58.7"])("refuses the port %j before asking the desktop", async (port) => {
    const store = await signedIn();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, host: "smtp.mirovane.example", port } });
    await store.saveDeliverySettings();
    expect(native.commands()).toEqual([]);
    expect(store.get().notice).toEqual({
      text: "Could not save the delivery settings: The mail server's port must be between 1 and 65535",
      tone: "error",
    });
  });

  it("keeps what the user typed during a save, emptying only the password sent", async () => {
    const store = await signedIn();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, host: "smtp.mirovane.example", password: "s3cret" } });
    native.held.add("save_delivery_settings");
    const saving = store.saveDeliverySettings();
    await until(() => expect(native.commands()).toEqual(["save_delivery_settings"]));
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, username: "typed meanwhile" } });
    native.release("save_delivery_settings");
    await saving;
    expect(store.get().drafts.delivery.mail).toMatchObject({ host: "smtp.mirovane.example", username: "typed meanwhile", password: "" });
    expect(store.get().deliveryEdited).toBe(true);
  });

  it("drops a read answered after a save, which would show older settings", async () => {
    const store = await signedIn();
    native.held.add("get_delivery_settings");
    const reading = store.loadDeliverySettings();
    await until(() => expect(native.commands()).toEqual(["get_delivery_settings"]));
    const older = structuredClone(native.delivery);
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, host: "smtp.mirovane.example" } });
    await store.saveDeliverySettings();
    // The read took the settings before the save stored new ones.
    native.delivery = older;
    native.release("get_delivery_settings");
    await reading;
    expect(store.get().delivery?.mail?.host).toBe("smtp.mirovane.example");
    expect(store.get().drafts.delivery.mail.host).toBe("smtp.mirovane.example");
  });

  it("checks the stored mail server without saving when the draft is what is stored", async () => {
    native.delivery = { mail: plan, files: null };
    const store = await signedIn();
    await store.loadDeliverySettings();
    native.calls = [];
    await store.checkMailServer();
    expect(native.calls).toEqual([{ command: "check_delivery_settings", args: { part: "mail", settings: {} } }]);
    expect(store.get().notice).toEqual({ text: "The mail server accepted the connection", tone: "success" });
  });

  it("tells the server's refusal as an error, by the rule for names", async () => {
    native.delivery = { mail: plan, files: null };
    native.checkAnswers.set("mail", "535 5.7.8 Authentication failed for user\u202Eevil");
    const store = await signedIn();
    await store.loadDeliverySettings();
    await store.checkMailServer();
    expect(store.get().notice).toEqual({
      text: "The mail server refused: 535 5.7.8 Authentication failed for user[U+202E]evil",
      tone: "error",
    });
  });

  it("saves a changed draft first, then checks; a typed password counts as a change", async () => {
    native.delivery = { mail: plan, files: null };
    const store = await signedIn();
    await store.loadDeliverySettings();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, password: "new" } });
    native.calls = [];
    await store.checkMailServer();
    expect(native.commands()).toEqual(["save_delivery_settings", "check_delivery_settings"]);
    expect(native.passwords.get("mail")).toBe("new");
    expect(store.get().drafts.delivery.mail.password).toBe("");
    expect(store.get().notice.text).toBe("The mail server accepted the connection");
  });

  it("saves the session's submission server before checking it", async () => {
    native.session = { ...structuredClone(storedSession), services: { mail: { submission } } };
    const store = await started();
    await store.loadDeliverySettings();
    native.calls = [];
    await store.checkMailServer();
    expect(native.calls[0].args).toEqual({
      settings: {
        mail: { host: "127.0.0.1", port: 2587, security: "starttls", username: "demo@mirovane.example", from: "", caFile: "" },
      },
    });
    expect(native.commands()).toEqual(["save_delivery_settings", "check_delivery_settings"]);
  });

  it("checks nothing when the save before it is refused", async () => {
    native.failures.set("save_delivery_settings", "The mail server's port must be between 1 and 65535");
    const store = await signedIn();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, host: "smtp.mirovane.example" } });
    await store.checkMailServer();
    expect(native.commands()).toEqual(["save_delivery_settings"]);
    expect(store.get().notice).toEqual({
      text: "Could not save the delivery settings: The mail server's port must be between 1 and 65535",
      tone: "error",
    });
  });

  it("says why a check could not be made", async () => {
    native.delivery = { mail: plan, files: null };
    native.failures.set("check_delivery_settings", "Unknown delivery part mail");
    const store = await signedIn();
    await store.loadDeliverySettings();
    await store.checkMailServer();
    expect(store.get().notice).toEqual({ text: "Could not check the mail server: Unknown delivery part mail", tone: "error" });
  });

  it("saves or checks one at a time, busy meanwhile", async () => {
    native.delivery = { mail: plan, files: null };
    const store = await signedIn();
    await store.loadDeliverySettings();
    native.calls = [];
    native.held.add("check_delivery_settings");
    const checking = store.checkMailServer();
    await until(() => expect(native.commands()).toEqual(["check_delivery_settings"]));
    expect(store.get().busy.delivery).toBe(true);
    await store.saveDeliverySettings();
    await store.checkMailServer();
    expect(native.commands()).toEqual(["check_delivery_settings"]);
    native.release("check_delivery_settings");
    await checking;
    expect(store.get().busy.delivery).toBe(false);
  });

  it("are forgotten on sign-out, a password typed included", async () => {
    native.delivery = { mail: plan, files: null };
    const store = await signedIn();
    await store.loadDeliverySettings();
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, password: "typed" } });
    await store.signOut();
    expect(store.get().delivery).toBeNull();
    expect(store.get().deliveryEdited).toBe(false);
    expect(store.get().drafts.delivery.mail.password).toBe("");
    expect(store.get().drafts.delivery.mail.host).toBe("");
  });
});

describe("file storage settings", () => {
  const folder = {
    url: "https://cloud.mirovane.example/remote.php/dav/files/user/",
    username: "user@mirovane.example",
    caFile: "",
    passwordStored: true,
  };
  const mailServer = {
    host: "smtp.mirovane.example",
    port: 587,
    security: "starttls" as const,
    username: "user@mirovane.example",
    from: "",
    caFile: "",
    passwordStored: true,
  };
  const webdav = { url: "https://files.mirovane.example/dav/demo/", username: "demo@mirovane.example" };

  /** Signed in with the session's services naming `services`, start-up done, the settings read. */
  async function readWith(services: unknown = {}): Promise<WorkspaceStore> {
    native.session = { ...structuredClone(storedSession), services };
    const store = await started();
    await store.loadDeliverySettings();
    native.calls = [];
    return store;
  }

  const typeFiles = (store: WorkspaceStore, change: Record<string, string>) =>
    store.edit("delivery", { files: { ...store.get().drafts.delivery.files, ...change } });
  const typeMail = (store: WorkspaceStore, change: Record<string, string>) =>
    store.edit("delivery", { mail: { ...store.get().drafts.delivery.mail, ...change } });

  it("reads the stored folder into the draft, never a password", async () => {
    native.delivery = { mail: null, files: { ...folder, caFile: "/etc/ssl/own-ca.pem" } };
    const store = await readWith({ files: { status: "active", webdav } });
    expect(store.get().delivery?.files).toEqual({ ...folder, caFile: "/etc/ssl/own-ca.pem" });
    // What is stored comes before what the session names.
    expect(store.get().drafts.delivery.files).toEqual({
      url: folder.url,
      username: "user@mirovane.example",
      password: "",
      caFile: "/etc/ssl/own-ca.pem",
    });
    expect(store.get().deliveryEdited).toBe(false);
  });

  it("fills in the session's WebDAV folder when none is stored, without storing it", async () => {
    const store = await readWith({ files: { status: "active", webdav } });
    expect(store.get().drafts.delivery.files).toEqual({ ...webdav, password: "", caFile: "" });
    expect(store.get().deliveryEdited).toBe(false);
    expect(native.delivery.files).toBeNull();
    expect(native.commands()).toEqual([]);
  });

  it.each([
    ["no files service", {}],
    ["a files service without a folder", { files: { status: "active" } }],
    ["a folder without an address", { files: { webdav: { username: "demo" } } }],
    ["an empty address", { files: { webdav: { url: " ", username: "demo" } } }],
    ["a folder that is no object", { files: { webdav: "https://files.mirovane.example/dav/" } }],
  ])("leaves the storage part empty for a session with %s", async (_, services) => {
    const store = await readWith(services);
    expect(store.get().drafts.delivery.files).toEqual({ url: "", username: "", password: "", caFile: "" });
  });

  it("saves both parts in one call, each password only as typed, then empties both password fields", async () => {
    const store = await readWith();
    typeMail(store, { host: "smtp.mirovane.example", username: "user", password: "mail secret" });
    typeFiles(store, { url: folder.url, username: "user", password: "dav secret" });
    await store.saveDeliverySettings();
    expect(native.calls).toEqual([
      {
        command: "save_delivery_settings",
        args: {
          settings: {
            mail: { host: "smtp.mirovane.example", port: 587, security: "starttls", username: "user", from: "", caFile: "", password: "mail secret" },
            files: { url: folder.url, username: "user", caFile: "", password: "dav secret" },
          },
        },
      },
    ]);
    expect(native.passwords.get("mail")).toBe("mail secret");
    expect(native.passwords.get("files")).toBe("dav secret");
    expect(store.get().notice).toEqual({ text: "Delivery settings saved", tone: "success" });
    expect(store.get().delivery?.files).toEqual({ url: folder.url, username: "user", caFile: "", passwordStored: true });
    expect(store.get().drafts.delivery.files.password).toBe("");
    expect(store.get().drafts.delivery.mail.password).toBe("");
    expect(store.get().deliveryEdited).toBe(false);
    expect(store.get().busy.delivery).toBe(false);
  });

  it("sends the folder's address without the spaces around it", async () => {
    const store = await readWith();
    typeFiles(store, { url: `  ${folder.url}\t` });
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({ settings: { files: { url: folder.url, username: "", caFile: "" } } });
    expect(store.get().drafts.delivery.files.url).toBe(folder.url);
  });

  it("keeps the stored password when none is typed, and sends the CA file back as stored", async () => {
    native.delivery = { mail: null, files: { ...folder, caFile: "/etc/ssl/own-ca.pem" } };
    native.passwords.set("files", "kept");
    const store = await readWith();
    typeFiles(store, { username: "someone else" });
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({
      settings: { files: { url: folder.url, username: "someone else", caFile: "/etc/ssl/own-ca.pem" } },
    });
    expect(native.passwords.get("files")).toBe("kept");
    expect(store.get().delivery?.files).toMatchObject({ username: "someone else", passwordStored: true });
  });

  it("sends only the parts that change what is stored", async () => {
    native.delivery = { mail: mailServer, files: folder };
    const store = await readWith();
    typeMail(store, { port: "2525" });
    await store.saveDeliverySettings();
    expect(Object.keys(native.calls[0].args.settings as object)).toEqual(["mail"]);
    typeFiles(store, { password: "new" });
    await store.saveDeliverySettings();
    expect(native.calls[1].args).toEqual({ settings: { files: { url: folder.url, username: folder.username, caFile: "", password: "new" } } });
    // Nothing changed: nothing is sent, and the save is still said.
    await store.saveDeliverySettings();
    expect(native.calls[2].args).toEqual({ settings: {} });
    expect(store.get().notice.text).toBe("Delivery settings saved");
  });

  it("stores the session's folder as filled in when the panel is saved", async () => {
    const store = await readWith({ files: { webdav } });
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({ settings: { files: { ...webdav, caFile: "" } } });
    expect(native.delivery.files).toEqual({ ...webdav, caFile: "", passwordStored: false });
  });

  it("removes the stored storage when its address is cleared, and leaves the part empty", async () => {
    native.delivery = { mail: mailServer, files: folder };
    native.passwords.set("files", "old");
    const store = await readWith({ files: { webdav } });
    // The user name may stay: the address alone says whether there is a storage.
    typeFiles(store, { url: "" });
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({ settings: { files: null } });
    expect(native.delivery).toEqual({ mail: mailServer, files: null });
    expect(native.passwords.has("files")).toBe(false);
    expect(store.get().delivery?.files).toBeNull();
    // Not filled in again from the session right after the user cleared it.
    expect(store.get().drafts.delivery.files).toEqual({ url: "", username: "", password: "", caFile: "" });
    expect(store.get().deliveryEdited).toBe(false);
    // Read again later, the panel offers the session's folder as it does while none is stored.
    await store.loadDeliverySettings();
    expect(store.get().drafts.delivery.files.url).toBe(webdav.url);
  });

  it("sends nothing for an empty address while none is stored, whatever else was typed", async () => {
    const store = await readWith();
    typeFiles(store, { username: "user", password: "typed" });
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({ settings: {} });
    expect(native.passwords.has("files")).toBe(false);
  });

  it("keeps the stored storage when saved with no address before the settings were read", async () => {
    native.delivery = { mail: null, files: folder };
    native.failures.set("get_delivery_settings", "Permission denied (os error 13)");
    const store = await readWith();
    expect(store.get().delivery).toBeNull();
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({ settings: {} });
    expect(native.delivery.files).toEqual(folder);
    expect(store.get().drafts.delivery.files.url).toBe(folder.url);
  });

  it("shows the desktop's refusal of an address, keeping the draft and the password typed", async () => {
    const store = await readWith();
    typeFiles(store, { url: "http://cloud.mirovane.example/dav/", password: "typed" });
    await store.saveDeliverySettings();
    expect(store.get().notice).toEqual({
      text: "Could not save the delivery settings: The storage's folder address must be an https address (http only on this computer)",
      tone: "error",
    });
    expect(store.get().drafts.delivery.files).toMatchObject({ url: "http://cloud.mirovane.example/dav/", password: "typed" });
    expect(store.get().deliveryEdited).toBe(true);
    expect(native.delivery.files).toBeNull();
  });

  it("keeps what the user typed in the storage part during a save, emptying only the password sent", async () => {
    const store = await readWith();
    typeFiles(store, { url: folder.url, password: "s3cret" });
    native.held.add("save_delivery_settings");
    const saving = store.saveDeliverySettings();
    await until(() => expect(native.commands()).toEqual(["save_delivery_settings"]));
    typeFiles(store, { username: "typed meanwhile" });
    native.release("save_delivery_settings");
    await saving;
    expect(store.get().drafts.delivery.files).toEqual({ url: folder.url, username: "typed meanwhile", password: "", caFile: "" });
    expect(store.get().deliveryEdited).toBe(true);
  });

  it("fills in again, when read, only the parts the user has not changed", async () => {
    const store = await readWith();
    typeMail(store, { host: "mail.example.org" });
    native.delivery = { mail: mailServer, files: folder };
    await store.loadDeliverySettings();
    expect(store.get().drafts.delivery.mail.host).toBe("mail.example.org");
    expect(store.get().drafts.delivery.files.url).toBe(folder.url);
    expect(store.get().deliveryEdited).toBe(true);
  });

  it("checks the stored storage without saving when its part is as stored", async () => {
    native.delivery = { mail: null, files: folder };
    const store = await readWith();
    // A change in the mail part is not the storage's: it is neither saved nor in the way.
    typeMail(store, { host: "smtp.mirovane.example", port: "not a port" });
    await store.checkFileStorage();
    expect(native.calls).toEqual([{ command: "check_delivery_settings", args: { part: "files", settings: {} } }]);
    expect(store.get().notice).toEqual({ text: "The storage accepted the connection", tone: "success" });
    expect(store.get().busy.delivery).toBe(false);
  });

  it("saves the storage part alone before checking it when it changed, leaving the mail part as typed", async () => {
    native.delivery = { mail: mailServer, files: folder };
    const store = await readWith();
    typeMail(store, { host: "mail.example.org", password: "mail typed" });
    typeFiles(store, { password: "new" });
    await store.checkFileStorage();
    expect(native.calls).toEqual([
      { command: "save_delivery_settings", args: { settings: { files: { url: folder.url, username: folder.username, caFile: "", password: "new" } } } },
      { command: "check_delivery_settings", args: { part: "files", settings: {} } },
    ]);
    expect(native.passwords.get("files")).toBe("new");
    expect(store.get().drafts.delivery.files.password).toBe("");
    expect(store.get().drafts.delivery.mail).toMatchObject({ host: "mail.example.org", password: "mail typed" });
    expect(native.delivery.mail).toEqual(mailServer);
    expect(store.get().deliveryEdited).toBe(true);
    expect(store.get().notice.text).toBe("The storage accepted the connection");
  });

  it("saves the session's folder before checking it", async () => {
    const store = await readWith({ files: { webdav } });
    await store.checkFileStorage();
    expect(native.commands()).toEqual(["save_delivery_settings", "check_delivery_settings"]);
    expect(native.calls[0].args).toEqual({ settings: { files: { ...webdav, caFile: "" } } });
  });

  it("tells the storage's refusal as an error, by the rule for names", async () => {
    native.delivery = { mail: null, files: folder };
    native.checkAnswers.set("files", "401 Unauthorized for user\u202Eevil");
    const store = await readWith();
    await store.checkFileStorage();
    expect(store.get().notice).toEqual({ text: "The storage refused: 401 Unauthorized for user[U+202E]evil", tone: "error" });
  });

  it("says why a storage check could not be made", async () => {
    native.delivery = { mail: null, files: folder };
    native.failures.set("check_delivery_settings", "Unknown delivery part files");
    const store = await readWith();
    await store.checkFileStorage();
    expect(store.get().notice).toEqual({ text: "Could not check the storage: Unknown delivery part files", tone: "error" });
  });

  it("checks nothing when the save before it is refused", async () => {
    const store = await readWith();
    typeFiles(store, { url: "http://cloud.mirovane.example/dav/" });
    await store.checkFileStorage();
    expect(native.commands()).toEqual(["save_delivery_settings"]);
    expect(store.get().notice.text).toBe(
      "Could not save the delivery settings: The storage's folder address must be an https address (http only on this computer)",
    );
  });

  it("checks the storage, saves or checks the mail server one at a time, busy meanwhile", async () => {
    native.delivery = { mail: mailServer, files: folder };
    const store = await readWith();
    native.held.add("check_delivery_settings");
    const checking = store.checkFileStorage();
    await until(() => expect(native.commands()).toEqual(["check_delivery_settings"]));
    expect(store.get().busy.delivery).toBe(true);
    await store.saveDeliverySettings();
    await store.checkMailServer();
    await store.checkFileStorage();
    expect(native.calls).toEqual([{ command: "check_delivery_settings", args: { part: "files", settings: {} } }]);
    native.release("check_delivery_settings");
    await checking;
    expect(store.get().busy.delivery).toBe(false);
    expect(store.get().notice.text).toBe("The storage accepted the connection");
  });

  it("is forgotten on sign-out, a password typed included", async () => {
    native.delivery = { mail: null, files: folder };
    const store = await readWith();
    typeFiles(store, { password: "typed" });
    await store.signOut();
    expect(store.get().drafts.delivery.files).toEqual({ url: "", username: "", password: "", caFile: "" });
    expect(store.get().deliveryEdited).toBe(false);
  });
});

describe("delivery passes", () => {
  const outcome = (change: Partial<Record<string, unknown>>) => ({
    sent: 0,
    uploaded: 0,
    failed: 0,
    retrying: 0,
    unconfirmed: 0,
    firstFailure: "",
    ...change,
  });

  it("asks for a pass and waits for its end, one at a time", async () => {
    const store = await signedIn();
    await store.syncNow();
    expect(native.commands()).toEqual(["start_sync"]);
    expect(store.get().syncing).toBe(true);
    await store.syncNow();
    expect(native.commands()).toEqual(["start_sync"]);
    store.syncStarted();
    expect(store.get().syncing).toBe(true);
    store.syncFinished(outcome({ sent: 3 }));
    expect(store.get().syncing).toBe(false);
    expect(store.get().notice).toEqual({ text: "Sent 3 messages", tone: "success" });
    await store.syncNow();
    expect(native.commands()).toEqual(["start_sync", "start_sync"]);
  });

  it("is taken as running from the desktop's report, whoever started it", async () => {
    const store = await signedIn();
    store.syncStarted();
    expect(store.get().syncing).toBe(true);
    await store.syncNow();
    expect(native.commands()).toEqual([]);
    store.syncFinished(outcome({}));
    expect(store.get()).toMatchObject({ syncing: false, notice: { text: "Nothing to sync", tone: "info" } });
  });

  it("ends as soon as its end is reported, even before start_sync answers", async () => {
    const store = await signedIn();
    native.held.add("start_sync");
    const asking = store.syncNow();
    store.syncStarted();
    store.syncFinished(outcome({ sent: 1 }));
    native.release("start_sync");
    await asking;
    expect(store.get().syncing).toBe(false);
    expect(store.get().notice.text).toBe("Sent 1 message");
  });

  it("says why a pass could not start, and may be asked again", async () => {
    native.failures.set("start_sync", "The mail server is not set up");
    const store = await signedIn();
    await store.syncNow();
    expect(store.get().syncing).toBe(false);
    expect(store.get().notice).toEqual({ text: "Could not start syncing: The mail server is not set up", tone: "error" });
  });

  it("keeps its notice when it ends while the refresh after a queued message runs", async () => {
    const store = await signedIn();
    native.held.add("get_workspace_snapshot");
    const queueing = store.queueMessage();
    await until(() => expect(native.commands()).toContain("get_workspace_snapshot"));
    // The pass sends the message just queued before the snapshot after the queueing is taken.
    store.syncStarted();
    store.syncFinished(outcome({ sent: 1 }));
    native.release("get_workspace_snapshot");
    await queueing;
    expect(store.get().notice).toEqual({ text: "Sent 1 message", tone: "success" });
  });

  it("keeps its notice when it ends while the refresh after a retried job runs", async () => {
    native.jobs = [{ id: "job-1", title: "Send Plan", detail: "535 Authentication failed", state: "failed" }];
    const store = await signedIn();
    native.held.add("get_workspace_snapshot");
    const retrying = store.retryJob(native.jobs[0]);
    await until(() => expect(native.commands()).toEqual(["retry_sync_job", "get_workspace_snapshot"]));
    store.syncFinished(outcome({ sent: 1 }));
    native.release("get_workspace_snapshot");
    await retrying;
    expect(store.get().notice.text).toBe("Sent 1 message");
  });

  it("gives way to a message queued after it ended", async () => {
    const store = await signedIn();
    store.syncFinished(outcome({ sent: 1 }));
    await store.queueMessage();
    expect(store.get().notice.text).toBe("Message queued in offline outbox");
  });

  it("reads an outcome it cannot make sense of as nothing done", async () => {
    const store = await signedIn();
    store.syncFinished(null);
    expect(store.get().notice.text).toBe("Nothing to sync");
    store.syncFinished({ sent: "3", failed: -1, retrying: 1.5, firstFailure: 7 });
    expect(store.get().notice.text).toBe("Nothing to sync");
  });
});

describe("sync job actions", () => {
  const failed = { id: "job-1", title: "Send Plan", detail: "535 Authentication failed", state: "failed" };
  const unconfirmed = { id: "job-2", title: "Send Minutes", detail: "The connection closed before the server answered", state: "unconfirmed" };

  async function withJobs(): Promise<WorkspaceStore> {
    native.jobs = [{ ...failed }, { ...unconfirmed }];
    return signedIn();
  }

  it("queues a failed job again and shows its new state, its buttons waiting meanwhile", async () => {
    const store = await withJobs();
    native.held.add("get_workspace_snapshot");
    const retrying = store.retryJob(failed);
    await until(() => expect(native.commands()).toEqual(["retry_sync_job", "get_workspace_snapshot"]));
    expect(native.calls[0].args).toEqual({ id: "job-1" });
    expect(store.get().busyJobs).toEqual(["job-1"]);
    // A second press meanwhile does nothing.
    await store.retryJob(failed);
    expect(native.commands()).toEqual(["retry_sync_job", "get_workspace_snapshot"]);
    native.release("get_workspace_snapshot");
    await retrying;
    expect(store.get().busyJobs).toEqual([]);
    expect(store.get().snapshot.sync_queue[0]).toMatchObject({ id: "job-1", state: "queued" });
    expect(store.get().notice).toEqual({ text: "Send Plan queued again", tone: "success" });
    expect(portal.requests).toEqual([]);
  });

  it("marks an unconfirmed job as sent", async () => {
    const store = await withJobs();
    await store.markJobSent(unconfirmed);
    expect(native.calls[0]).toEqual({ command: "mark_sync_job_sent", args: { id: "job-2" } });
    expect(store.get().snapshot.sync_queue[1]).toMatchObject({ id: "job-2", state: "sent" });
    expect(store.get().notice).toEqual({ text: "Send Minutes marked as sent", tone: "success" });
  });

  it("says why an action failed, naming the job by the rule for names", async () => {
    const store = await withJobs();
    native.failures.set("retry_sync_job", "The job's file is gone");
    await store.retryJob({ ...failed, title: "Send \u202Eevil" });
    expect(store.get().notice).toEqual({ text: "Could not queue Send [U+202E]evil again: The job's file is gone", tone: "error" });
    expect(store.get().busyJobs).toEqual([]);
    native.failures.set("mark_sync_job_sent", "The job's file is gone");
    await store.markJobSent(unconfirmed);
    expect(store.get().notice).toEqual({ text: "Could not mark Send Minutes as sent: The job's file is gone", tone: "error" });
    expect(native.commands()).not.toContain("get_workspace_snapshot");
  });

  it("tells a snapshot that failed after the action without calling the action a failure", async () => {
    const store = await withJobs();
    native.failures.set("get_workspace_snapshot", "Permission denied (os error 13)");
    await store.retryJob(failed);
    expect(store.get().notice).toEqual({
      text: "Send Plan queued again; could not refresh the workspace: Permission denied (os error 13)",
      tone: "info",
    });
  });
});
