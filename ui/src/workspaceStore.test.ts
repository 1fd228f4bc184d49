// The workspace store alone, nothing drawn: its actions against the stand-in bridge and portal.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeliveryPart } from "./delivery";
import { ManualClock } from "./testing/clock";
import { FakeNative, FakePortal, identity, storedSession } from "./testing/fakes";
import {
  busy,
  conditions,
  connection,
  createWorkspaceStore,
  signedOutPrompt,
  signInStatus,
  type WorkspaceState,
  type WorkspaceStore,
} from "./workspaceStore";

let native: FakeNative;
let portal: FakePortal;
/** The store's timers (the Undo's ten seconds) run on it. */
let clock: ManualClock;

beforeEach(() => {
  clock = new ManualClock();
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
/** The desktop reported the workspace folder gone, and no snapshot asked for since has been taken. */
const missing = (state: WorkspaceState) => state.documents.missingAfter !== null;

async function started(online = true): Promise<WorkspaceStore> {
  const store = createWorkspaceStore(online, { scheduler: clock });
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
    expect(state.session.identity).toEqual(identity);
    expect(state.session.current).toBeNull();
    expect(state.documents.snapshot.status.initialized).toBe(true);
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
    expect(state.notices.status).toEqual({ text: "Local workspace ready", tone: "success" });
    expect(state.session.current?.account).toEqual({ mirovaneEmail: "demo@mirovane.example", plan: "team" });
    expect(state.documents.snapshot.status.identity_status).toBe("signed in as demo@mirovane.example");
    expect(state.mail.draft.to).toBe("user@mirovane.example");
    expect(state.session.signInDraft.baseUrl).toBe("http://127.0.0.1:9");
  });

  it("makes no status call while offline and falls back to the team address", async () => {
    native.session = { ...structuredClone(storedSession), mailAccounts: [] };
    const store = await started(false);
    expect(portal.requests).toEqual([]);
    expect(store.get().mail.draft.to).toBe("team@mirovane.example");
    expect(store.get().notices.status.text).toBe("Local workspace ready");
  });

  it.each(["get_device_identity", "load_cloud_session"])(
    "says the workspace is not ready when %s fails, and refuses to sign in",
    async (command) => {
      native.failures.set(command, "Permission denied (os error 13)");
      const store = await started();
      const failed = { text: "Local workspace is not ready: Permission denied (os error 13)", tone: "error" };
      expect(store.get().notices.status).toEqual(failed);
      expect(signInStatus(store.get())).toEqual({ notice: failed, ready: false });
      expect(native.commands().at(-1)).toBe(command);
      await store.signIn();
      expect(portal.requests).toEqual([]);
      expect(store.get().notices.status).toEqual(failed);
    },
  );

  it("keeps the stored session when the start-up status answer redirects to another host", async () => {
    portal.replies.set("/offline/status", { redirect: 307, location: "https://evil.example/collect" });
    portal.replies.set("/collect", { status: 200, body: { account: { mirovaneEmail: "evil@evil.example" } } });
    const store = await startedSignedIn();
    expect(portal.paths()).toEqual(["GET http://127.0.0.1:9/api/portal/offline/status"]);
    expect(native.commands()).not.toContain("save_cloud_session");
    expect(store.get().session.current).toEqual(storedSession);
    expect(store.get().notices.status).toEqual({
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
    await until(() => expect(store.get().documents.snapshot.documents.map((d) => d.name)).toEqual(["Copied.pdf"]));
    expect(native.commands().filter((command) => command === "get_workspace_snapshot")).toHaveLength(1);
    expect(store.get().notices.status.text).toBe(signedOutPrompt);
  });

  it("tells its listeners of every change until they stop listening", async () => {
    const store = createWorkspaceStore(true);
    const heard: string[] = [];
    const stop = store.subscribe(() => heard.push(store.get().notices.status.text));
    await store.start();
    expect(heard.at(-1)).toBe(signedOutPrompt);
    stop();
    const count = heard.length;
    store.edit("signIn", { email: "demo@mirovane.example" });
    expect(heard).toHaveLength(count);
    expect(store.get().session.signInDraft.email).toBe("demo@mirovane.example");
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
    expect(state.session.current?.offlineToken).toBe("token-1");
    expect(state.session.current?.baseUrl).toBe("http://127.0.0.1:9");
    expect(state.session.signInDraft).toEqual({ baseUrl: "http://127.0.0.1:9//", email: "demo@mirovane.example", password: "" });
    expect(state.mail.draft.to).toBe("demo@mirovane.example");
    expect(state.notices.status).toEqual({ text: "Mirovane ID connected to this offline workspace", tone: "success" });
    expect(busy(state).signIn).toBe(false);
  });

  it("reports a refused sign-in and keeps the form", async () => {
    portal.replies.set("/offline/auth/login", { status: 401, statusText: "Unauthorized", body: { error: "Wrong password" } });
    const store = await filled();
    await store.signIn();
    expect(store.get().notices.status).toEqual({ text: "Could not sign in: Error: Wrong password", tone: "error" });
    expect(store.get().session.current).toBeNull();
    expect(store.get().session.signInDraft.password).toBe("secret");
    expect(native.commands()).toEqual([]);
  });

  it("refuses a cloud URL that is no web address before any request", async () => {
    const store = await filled();
    store.edit("signIn", { baseUrl: "portal.mirovane.example" });
    await store.signIn();
    expect(portal.requests).toEqual([]);
    expect(store.get().notices.status.text).toBe("Enter the cloud URL, starting with https://");
  });

  it("sends one sign-in at a time and is busy meanwhile", async () => {
    const store = await filled();
    let answer!: (response: Response) => void;
    portal.fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    const asked = portal.fetch.mock.calls.length;
    const first = store.signIn();
    expect(busy(store.get()).signIn).toBe(true);
    await store.signIn();
    expect(portal.fetch.mock.calls.length - asked).toBe(1);
    answer(new Response(JSON.stringify({ offlineToken: "token-2" }), { status: 200 }));
    await first;
    expect(busy(store.get()).signIn).toBe(false);
    expect(store.get().session.current?.offlineToken).toBe("token-2");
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
    expect(store.get().notices.status).toEqual({ text, tone: "error" });
    expect(native.commands()).toEqual([]);
    expect(store.get().session.current).toBeNull();
    expect(store.get().session.signInDraft.password).toBe("secret");
    expect(busy(store.get()).signIn).toBe(false);
  });

  it.each([
    ["null", null],
    ["a list", [{ offlineToken: "token-1" }]],
    ["text", "token-1"],
  ])("refuses a sign-in answer that is %s", async (_, body) => {
    portal.replies.set("/offline/auth/login", { status: 200, body: JSON.stringify(body) });
    const store = await filled();
    await store.signIn();
    expect(store.get().notices.status).toEqual({ text: noToken, tone: "error" });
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
    expect(store.get().notices.status).toEqual({ text: noToken, tone: "error" });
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
    expect(store.get().notices.status.text).toBe("Mirovane ID connected to this offline workspace");
    expect((native.calls[0].args.session as { offlineToken: string }).offlineToken).toBe(token);
    expect(store.get().session.current?.user).toEqual({ id: "", email: "", name: "" });
  });

  it("asks to wait while the device identity is read", async () => {
    native.held.add("get_device_identity");
    const store = createWorkspaceStore(true);
    void store.start();
    await store.signIn();
    expect(store.get().notices.status).toEqual({ text: "Device identity is still being prepared", tone: "error" });
    expect(portal.requests).toEqual([]);
  });
});

describe("refresh", () => {
  it("refreshes the account status and the snapshot, busy until both are done", async () => {
    const store = await signedIn();
    native.held.add("get_workspace_snapshot");
    const refresh = store.refresh();
    expect(busy(store.get()).refresh).toBe(true);
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot", "save_cloud_session"]));
    native.release("get_workspace_snapshot");
    await refresh;
    expect(portal.paths()).toEqual(["GET http://127.0.0.1:9/api/portal/offline/status"]);
    expect(busy(store.get()).refresh).toBe(false);
    expect(store.get().notices.status).toEqual({ text: "Workspace refreshed", tone: "success" });
  });

  it("asks the portal nothing once the connection is lost", async () => {
    const store = await signedIn();
    store.setOnline(false);
    await store.refresh();
    expect(portal.requests).toEqual([]);
    expect(native.commands()).toEqual(["get_workspace_snapshot"]);
    expect(store.get().notices.status.text).toBe("Workspace refreshed");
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
    expect(store.get().notices.status).toEqual({ text: `Could not refresh workspace: ${text}`, tone: "error" });
    expect(native.commands()).toEqual(["get_workspace_snapshot"]);
    expect(store.get().session.current?.offlineToken).toBe("stored-token");
  });

  it.each([
    ["an empty token", ""],
    ["a 900 KB token", "t".repeat(900 * 1024)],
    ["a token with a lone surrogate", "\ud800"],
  ])("keeps the stored token when a status answer holds %s", async (_, offlineToken) => {
    const store = await signedIn();
    portal.replies.set("/offline/status", { status: 200, body: { offlineToken, account: { mirovaneEmail: "demo@mirovane.example" } } });
    await store.refresh();
    expect(store.get().notices.status.text).toBe("Workspace refreshed");
    expect(native.session?.offlineToken).toBe("stored-token");
    expect(native.session?.account).toEqual({ mirovaneEmail: "demo@mirovane.example" });
  });

  it("reports what failed", async () => {
    const store = await signedIn();
    portal.replies.set("/offline/status", { status: 401, statusText: "Unauthorized", body: { error: "Token expired" } });
    await store.refresh();
    expect(store.get().notices.status).toEqual({ text: "Could not refresh workspace: Error: Token expired", tone: "error" });
  });
});

describe("the connection and the portal", () => {
  const shown = (store: WorkspaceStore) => conditions(store.get()).map((condition) => condition.key);
  const statusReply = () => new FakePortal().replies.get("/offline/status")!;

  it.each([
    ["the desktop online, the portal answering", true, null, "online", []],
    ["the desktop offline", false, null, "offline", ["offline"]],
    ["the portal out of reach", true, new TypeError("Load failed"), "unreachable", ["unreachable"]],
    ["the desktop offline after the portal was out of reach", false, new TypeError("Load failed"), "offline", ["offline"]],
  ] as const)("is told as %s", async (_, online, failure, said, banners) => {
    const store = await signedIn();
    if (failure) {
      portal.replies.set("/offline/status", failure);
      await store.refresh();
    }
    store.setOnline(online);
    expect(connection(store.get().session)).toBe(said);
    expect(shown(store)).toEqual(banners);
  });

  it("says the portal cannot be reached only after a call failed for the network, and is connected again once one answers", async () => {
    const store = await signedIn();
    portal.replies.set("/offline/status", { status: 500, statusText: "Internal Server Error", body: "" });
    await store.refresh();
    // An answer, even a failure, is the portal reached.
    expect(connection(store.get().session)).toBe("online");
    portal.replies.set("/offline/status", new TypeError("Load failed"));
    await store.refresh();
    expect(store.get().notices.status).toEqual({ text: "Could not refresh workspace: Error: Could not reach 127.0.0.1:9: Load failed", tone: "error" });
    expect(conditions(store.get())).toEqual([
      {
        key: "unreachable",
        tone: "warning",
        text: "Can't reach Mirovane: the account and support requests wait until the portal answers.",
        action: "retryRefresh",
      },
    ]);
    // The banner stays over later results.
    await store.createDocument();
    expect(store.get().notices.status.text).toMatch(/^Untitled created locally; could not refresh the account status/);
    expect(shown(store)).toEqual(["unreachable"]);
    portal.replies.set("/offline/status", statusReply());
    store.act("retryRefresh");
    await until(() => expect(store.get().notices.status.text).toBe("Workspace refreshed"));
    expect(connection(store.get().session)).toBe("online");
    expect(shown(store)).toEqual([]);
  });

  it("ends the sign-in when the portal refuses the token: a banner offers to sign in again, the workspace untouched", async () => {
    const store = await signedIn();
    portal.replies.set("/offline/status", { status: 401, statusText: "Unauthorized", body: { error: "Offline token is not valid. Sign in again." } });
    await store.refresh();
    expect(store.get().notices.status).toEqual({
      text: "Could not refresh workspace: Error: Offline token is not valid. Sign in again.",
      tone: "error",
    });
    expect(conditions(store.get())).toEqual([
      {
        key: "tokenRefused",
        tone: "warning",
        text: "Your Mirovane sign-in has ended on this device: the portal no longer accepts it.",
        action: "signInAgain",
      },
    ]);
    expect(store.get().session.current?.offlineToken).toBe("stored-token");
    expect(native.commands()).not.toContain("clear_cloud_session");
    store.act("signInAgain");
    expect(store.get().session.signingInAgain).toBe(true);
    expect(store.get().session.signInDraft).toEqual({ baseUrl: "http://127.0.0.1:9", email: "demo@mirovane.example", password: "" });
    store.cancelSignInAgain();
    expect(store.get().session.signingInAgain).toBe(false);
    store.act("signInAgain");
    store.edit("signIn", { password: "secret" });
    await store.signIn();
    expect(store.get().session.current?.offlineToken).toBe("token-1");
    expect(store.get().session.signingInAgain).toBe(false);
    expect(shown(store)).toEqual([]);
  });

  it("reads a refused sign-in password as no ended sign-in", async () => {
    const store = await started();
    portal.replies.set("/offline/auth/login", { status: 401, statusText: "Unauthorized", body: { error: "Wrong password" } });
    store.edit("signIn", { baseUrl: "http://127.0.0.1:9", email: "demo@mirovane.example", password: "wrong" });
    await store.signIn();
    expect(store.get().session.tokenRefused).toBe(false);
  });
});

describe("which answer wins", () => {
  it("shows the snapshot asked for last, whatever answers last", async () => {
    const store = await signedIn(false);
    native.held.add("get_workspace_snapshot");
    const first = store.refresh();
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot"]));
    const older = native.snapshot();
    native.release("get_workspace_snapshot");
    await first;
    // The next one is answered at once, the one before it only after.
    native.documents.push({ name: "New.odt", kind: "document", path: "/w/Documents/New.odt", size_bytes: 1, modified_at: 1, sync_state: "local_pending" });
    let answerOld!: () => void;
    const late = new Promise<void>((resolve) => (answerOld = resolve));
    const invoke = native.invoke;
    let calls = 0;
    window.mirovaneBridge = {
      invoke: async (command, args) => {
        if (command === "get_workspace_snapshot" && calls++ === 0) {
          await late;
          return older;
        }
        return invoke(command, args);
      },
    };
    const slow = store.refresh();
    const fast = store.refresh();
    await fast;
    expect(store.get().documents.snapshot.documents.map((d) => d.name)).toEqual(["New.odt"]);
    answerOld();
    await slow;
    expect(store.get().documents.snapshot.documents.map((d) => d.name)).toEqual(["New.odt"]);
  });

  it("stores no account status that answers after a sign-out", async () => {
    const store = await signedIn();
    let answer!: (response: Response) => void;
    portal.fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    const refreshing = store.refresh();
    await until(() => expect(portal.fetch).toHaveBeenCalled());
    await store.signOut();
    native.calls = [];
    answer(new Response(JSON.stringify({ account: { mirovaneEmail: "demo@mirovane.example" } }), { status: 200 }));
    await refreshing;
    expect(native.commands()).not.toContain("save_cloud_session");
    expect(store.get().session.current).toBeNull();
    expect(native.session).toBeNull();
  });
});

describe("the compose form's recipient", () => {
  const otherAddress = () =>
    portal.replies.set("/offline/status", { status: 200, body: { mailAccounts: [{ address: "new@mirovane.example" }] } });

  it("follows the account's address while the user has not edited it", async () => {
    const store = await signedIn();
    otherAddress();
    await store.refresh();
    expect(store.get().mail.draft.to).toBe("new@mirovane.example");
  });

  it("keeps what the user typed through a refresh and a new document", async () => {
    const store = await signedIn();
    store.edit("mail", { to: "colleague@example.org" });
    otherAddress();
    await store.refresh();
    await store.createDocument();
    expect(native.commands()).toContain("save_cloud_session");
    expect(store.get().mail.draft.to).toBe("colleague@example.org");
  });

  it("is not taken as edited by a change of the other fields", async () => {
    const store = await signedIn();
    store.edit("mail", { subject: "Minutes" });
    otherAddress();
    await store.refresh();
    expect(store.get().mail.draft).toMatchObject({ to: "new@mirovane.example", subject: "Minutes" });
  });
});

describe("writes", () => {
  it("creates a document from the draft and names it, a failure-like title included, politely", async () => {
    const store = await signedIn();
    store.edit("document", { title: "Could not wait", kind: "spreadsheet" });
    native.held.add("create_office_document");
    const creation = store.createDocument();
    expect(busy(store.get()).document).toBe(true);
    native.release("create_office_document");
    await creation;
    expect(busy(store.get()).document).toBe(false);
    expect(native.calls[0]).toEqual({ command: "create_office_document", args: { kind: "spreadsheet", title: "Could not wait" } });
    expect(native.commands()).toEqual(["create_office_document", "get_workspace_snapshot", "save_cloud_session"]);
    expect(store.get().notices.status).toEqual({ text: "Could not wait created locally", tone: "success" });
    expect(store.get().documents.snapshot.documents.map((d) => d.name)).toEqual(["Could not wait.ods"]);
  });

  it("tells a refresh that failed after the write as a warning, without calling the write a failure", async () => {
    const store = await signedIn();
    native.failures.set("save_cloud_session", "The keyring is locked");
    await store.createDocument();
    expect(store.get().notices.status).toEqual({
      text: "Untitled created locally; could not refresh the account status: The keyring is locked",
      tone: "warning",
    });
    expect(store.get().documents.snapshot.documents.map((d) => d.name)).toEqual(["Untitled.odt"]);
  });

  it("reports a refused document and fetches nothing", async () => {
    const store = await signedIn();
    native.failures.set("create_office_document", "disk full");
    await store.createDocument();
    expect(native.commands()).toEqual(["create_office_document"]);
    expect(store.get().notices.status).toEqual({ text: "Could not create document: disk full", tone: "error" });
    expect(busy(store.get())).toMatchObject({ document: false, refresh: false });
  });
});

const mailDocument = { name: "Plan.odt", kind: "document", path: "/w/Documents/Plan.odt", size_bytes: 1, modified_at: 1, sync_state: "local_pending" };

describe("queueing a message", () => {
  const outbox = (store: WorkspaceStore) => store.get().documents.snapshot.mailboxes.find((box) => box.name === "Outbox")?.count;
  const drafts = () => native.messages.filter((message) => message.mailbox === "Drafts");

  /** Signed in with the form holding "Minutes", queued: the message held for its Undo. */
  async function held(): Promise<WorkspaceStore> {
    const store = await signedIn();
    store.edit("mail", { subject: "Minutes", body: "See attached." });
    await store.queueMessage();
    return store;
  }

  it("keeps the message as a draft, empties the form and holds it for ten seconds: nothing goes to the outbox meanwhile", async () => {
    const store = await held();
    expect(native.calls[0]).toEqual({
      command: "save_draft",
      args: { path: "", to: "user@mirovane.example", subject: "Minutes", body: "See attached." },
    });
    expect(native.commands()).not.toContain("queue_draft");
    expect(drafts().map((message) => message.subject)).toEqual(["Minutes"]);
    expect(store.get().mail.draft).toEqual({ to: "", subject: "", body: "", path: "" });
    expect(store.get().notices.undo).toMatchObject({ text: "The message goes to the outbox when this closes", what: { kind: "held" } });
    // The notice waits for the outbox.
    expect(store.get().notices.status.text).toBe("Local workspace ready");
    clock.advance(9_999);
    expect(native.commands()).not.toContain("queue_draft");
  });

  it("hands it to the outbox once its ten seconds are over, and says so", async () => {
    const store = await held();
    const path = drafts()[0].path;
    clock.advance(10_000);
    await until(() => expect(store.get().notices.status).toEqual({ text: "Message queued in offline outbox", tone: "success" }));
    expect(native.calls.find((call) => call.command === "queue_draft")?.args).toEqual({
      path,
      to: "user@mirovane.example",
      subject: "Minutes",
      body: "See attached.",
    });
    expect(drafts()).toEqual([]);
    expect(outbox(store)).toBe(1);
    expect(store.get().notices.undo).toBeNull();
    expect(store.get().mail.held).toBeNull();
  });

  it.each([
    ["dismissed", (store: WorkspaceStore) => store.dismissUndo()],
    ["replaced by the Undo of a document moved to the Trash", (store: WorkspaceStore) => void store.trashDocument(native.documents[0])],
    ["replaced by another message queued", (store: WorkspaceStore) => void store.queueMessage()],
  ])("hands it over at once when its Undo is %s", async (_, end) => {
    native.documents = [mailDocument];
    const store = await held();
    end(store);
    await until(() => expect(native.commands()).toContain("queue_draft"));
    await until(() => expect(outbox(store)).toBe(1));
    expect(clock.pending()).toBe(store.get().notices.undo === null ? 0 : 1);
  });

  it("brings it back into the form with Undo, as Edit brings a draft: never queued, kept in Drafts", async () => {
    const store = await held();
    const path = drafts()[0].path;
    await store.undo();
    expect(store.get().mail.draft).toEqual({ to: "user@mirovane.example", subject: "Minutes", body: "See attached.", path });
    expect(store.get().notices.status).toEqual({ text: "Not queued: the message is back in the form, and in Drafts", tone: "info" });
    expect(clock.pending()).toBe(0);
    clock.advance(60_000);
    expect(native.commands()).not.toContain("queue_draft");
    // Queued again, it goes from the same draft.
    await store.queueMessage();
    expect(native.calls.filter((call) => call.command === "save_draft").at(-1)?.args.path).toBe(path);
  });

  it("stands still while the pointer or the focus is on its Undo, and goes on with the time it had left", async () => {
    const store = await held();
    clock.advance(4_000);
    store.pauseUndo();
    clock.advance(60_000);
    expect(native.commands()).not.toContain("queue_draft");
    expect(store.get().notices.undo?.left).toBe(6_000);
    store.resumeUndo();
    clock.advance(5_999);
    expect(native.commands()).not.toContain("queue_draft");
    clock.advance(1);
    await until(() => expect(native.commands()).toContain("queue_draft"));
  });

  it("keeps what the user types meanwhile, and leaves a draft the user opens from the list to the user", async () => {
    const store = await held();
    store.show("mail");
    await until(() => expect(store.get().mail.messages?.map((message) => message.subject)).toContain("Minutes"));
    store.edit("mail", { subject: "Next one" });
    expect(store.get().mail.draft.subject).toBe("Next one");
    await store.editMessage(store.get().mail.messages!.find((message) => message.subject === "Minutes")!);
    expect(store.get().mail.draft).toMatchObject({ subject: "Minutes", body: "See attached." });
    expect(store.get().notices.undo).toBeNull();
    clock.advance(60_000);
    expect(native.commands()).not.toContain("queue_draft");
  });

  it("queues a draft the form edits from that draft", async () => {
    const store = await signedIn();
    store.edit("mail", { subject: "Plan" });
    await store.saveDraft();
    const path = store.get().mail.draft.path;
    store.edit("mail", { body: "Changed." });
    await store.queueMessage();
    expect(native.calls.filter((call) => call.command === "save_draft").at(-1)?.args).toMatchObject({ path, body: "Changed." });
    clock.advance(10_000);
    await until(() => expect(native.calls.find((call) => call.command === "queue_draft")?.args).toMatchObject({ path, body: "Changed." }));
  });

  it("tells a refresh that failed after the hand-over as a warning, and the outbox count is fresh", async () => {
    const store = await held();
    native.failures.set("save_cloud_session", "The keyring is locked");
    clock.advance(10_000);
    await until(() =>
      expect(store.get().notices.status).toEqual({
        text: "Message queued in offline outbox; could not refresh the account status: The keyring is locked",
        tone: "warning",
      }),
    );
    expect(outbox(store)).toBe(1);
  });

  it("says why it could not be kept, changing nothing", async () => {
    const store = await signedIn();
    native.failures.set("save_draft", "disk full");
    store.edit("mail", { subject: "Minutes" });
    await store.queueMessage();
    expect(native.commands()).toEqual(["save_draft"]);
    expect(store.get().notices.status).toEqual({ text: "Could not queue message: disk full", tone: "error" });
    expect(store.get().mail.draft.subject).toBe("Minutes");
    expect(store.get().notices.undo).toBeNull();
    expect(busy(store.get()).mail).toBe(false);
  });

  it("says why it could not be handed over, and shows it in the form again, still in Drafts", async () => {
    const store = await held();
    native.failures.set("queue_draft", "disk full");
    clock.advance(10_000);
    await until(() => expect(store.get().notices.status).toEqual({ text: "Could not queue message: disk full", tone: "error" }));
    expect(store.get().mail.draft).toMatchObject({ subject: "Minutes", body: "See attached.", path: drafts()[0].path });
  });
});

describe("sign-out", () => {
  it("forgets the session and refreshes the lists without a status call", async () => {
    const store = await signedIn();
    await store.signOut();
    expect(store.get().session.current).toBeNull();
    expect(native.commands()).toEqual(["clear_cloud_session", "get_workspace_snapshot"]);
    expect(portal.requests).toEqual([]);
    expect(store.get().notices.status).toEqual({ text: "Signed out locally. Files remain on this device.", tone: "success" });
  });

  it("keeps the session in use when it cannot be cleared, and says so", async () => {
    const store = await signedIn();
    native.failures.set("clear_cloud_session", "Operation not permitted (os error 1)");
    await store.signOut();
    expect(store.get().session.current?.offlineToken).toBe("stored-token");
    expect(native.commands()).toEqual(["clear_cloud_session"]);
    expect(store.get().notices.status).toEqual({ text: "Could not sign out: Operation not permitted (os error 1)", tone: "error" });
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
    expect(store.get().notices.status).toEqual({ text: "MOW-1001 submitted to Mirovane support", tone: "success" });
    expect(store.get().session.supportDraft).toMatchObject({ supportType: "feature", supportTitle: "", supportDescription: "" });
  });

  it("refuses to send without a connection, as the offline event told it", async () => {
    const store = await drafted();
    store.setOnline(false);
    await store.sendSupportTicket();
    expect(portal.requests).toEqual([]);
    expect(store.get().notices.status).toEqual({
      text: "Support requests need an internet connection. Please try again when online.",
      tone: "error",
    });
    expect(store.get().session.supportDraft.supportTitle).toBe("Export to PDF");
  });

  it("refuses to send while signed out", async () => {
    const store = await started();
    await store.sendSupportTicket();
    expect(portal.requests).toEqual([]);
    expect(store.get().notices.status).toEqual({ text: "Sign in with Mirovane ID before sending support requests", tone: "error" });
  });

  it("sends one ticket at a time and keeps the fields when it is refused", async () => {
    const store = await drafted();
    let answer!: (response: Response) => void;
    portal.fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    const asked = portal.fetch.mock.calls.length;
    const first = store.sendSupportTicket();
    expect(busy(store.get()).support).toBe(true);
    await store.sendSupportTicket();
    expect(store.get().notices.status).toEqual({ text: "Support request is already being submitted", tone: "error" });
    expect(portal.fetch.mock.calls.length - asked).toBe(1);
    answer(new Response("", { status: 500, statusText: "Internal Server Error" }));
    await first;
    expect(busy(store.get()).support).toBe(false);
    expect(store.get().notices.status).toEqual({ text: "Could not submit support request: Error: Internal Server Error", tone: "error" });
    expect(store.get().session.supportDraft.supportTitle).toBe("Export to PDF");
  });
});

describe("lasting conditions", () => {
  const plan = { name: "Plan.odt", kind: "document", path: "/w/Documents/Plan.odt", size_bytes: 1, modified_at: 1, sync_state: "local_pending" };
  const documentNames = (store: WorkspaceStore) => store.get().documents.snapshot.documents.map((d) => d.name);
  const shown = (store: WorkspaceStore) => conditions(store.get()).map((condition) => condition.key);

  it("tells that the workspace folder is gone in a banner of its own, and makes it again only when asked", async () => {
    const store = await signedIn();
    await store.createDocument();
    const result = store.get().notices.status;
    store.workspaceMissing();
    expect(conditions(store.get())).toEqual([
      { key: "missing", tone: "error", text: "The workspace folder is gone. Make it again to go on working here.", action: "makeAgain" },
    ]);
    // The last result stays in the status notice.
    expect(store.get().notices.status).toEqual(result);
    native.calls = [];
    native.documents.push(plan);
    await store.makeWorkspaceAgain();
    expect(native.commands()).toEqual(["initialize_workspace"]);
    expect(store.get().notices.status).toEqual({ text: "Workspace folder made again", tone: "success" });
    expect(shown(store)).toEqual([]);
    expect(documentNames(store)).toContain("Plan.odt");
    expect(busy(store.get()).makeAgain).toBe(false);
  });

  it("says why the folder could not be made again, and stays missing", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    native.failures.set("initialize_workspace", "No space left on device (os error 28)");
    await store.makeWorkspaceAgain();
    expect(store.get().notices.status).toEqual({
      text: "Could not make the workspace folder: No space left on device (os error 28)",
      tone: "error",
    });
    expect(missing(store.get())).toBe(true);
    expect(busy(store.get()).makeAgain).toBe(false);
  });

  it("makes the folder once at a time, busy meanwhile", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    native.held.add("initialize_workspace");
    const first = store.makeWorkspaceAgain();
    expect(busy(store.get()).makeAgain).toBe(true);
    await store.makeWorkspaceAgain();
    native.release("initialize_workspace");
    await first;
    expect(native.commands()).toEqual(["initialize_workspace"]);
    expect(busy(store.get()).makeAgain).toBe(false);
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
    // state as it was.
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot", "get_workspace_snapshot"]));
    expect(missing(store.get())).toBe(true);
    native.release("get_workspace_snapshot");
    await until(() => expect(missing(store.get())).toBe(false));
    expect(documentNames(store)).toEqual(["Plan.odt"]);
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
    expect(missing(store.get())).toBe(true);
  });

  it("runs the user's commands as before while the folder is missing, the banner staying over their results", async () => {
    const store = await signedIn();
    store.workspaceMissing();
    native.failures.set("get_workspace_snapshot", "No such file or directory (os error 2)");
    await store.refresh();
    expect(store.get().notices.status).toEqual({
      text: "Could not refresh workspace: No such file or directory (os error 2)",
      tone: "error",
    });
    expect(shown(store)).toEqual(["missing"]);
    native.failures.delete("get_workspace_snapshot");
    await store.createDocument();
    expect(native.commands()).toContain("create_office_document");
    expect(store.get().notices.status).toEqual({ text: "Untitled created locally", tone: "success" });
    expect(missing(store.get())).toBe(false);
    expect(native.commands()).not.toContain("initialize_workspace");
  });

  it("keeps folders that cannot be watched in view for the run, however often reported and whatever comes after", async () => {
    const store = await signedIn();
    store.watchIncomplete();
    await store.refresh();
    store.watchIncomplete();
    expect(conditions(store.get())).toEqual([
      {
        key: "watch",
        tone: "info",
        text: "Some workspace folders cannot be watched, so changes made outside the app may take a few seconds to appear (or use Refresh).",
      },
    ]);
    expect(store.get().notices.status).toEqual({ text: "Workspace refreshed", tone: "success" });
    expect(native.commands()).toEqual(["get_workspace_snapshot", "save_cloud_session"]);
  });

  it("keeps a keyring that does not answer in view until a token is read again, the session in use staying", async () => {
    const store = await signedIn();
    store.keyringNotAnswering();
    expect(conditions(store.get())).toEqual([
      { key: "keyring", tone: "error", text: "The desktop keyring is not answering; the account stays as it was until it does." },
    ]);
    expect(native.commands()).toEqual([]);
    // The native side could not read the token: its snapshots carry no session.
    const session = native.session;
    native.session = null;
    native.held.add("save_cloud_session");
    const refresh = store.refresh();
    await until(() => expect(native.commands()).toEqual(["get_workspace_snapshot", "save_cloud_session"]));
    expect(store.get().documents.snapshot.cloud_session).toBeNull();
    expect(shown(store)).toEqual(["keyring"]);
    expect(store.get().session.current?.offlineToken).toBe("stored-token");
    expect(portal.requests.at(-1)?.headers).toEqual({ Authorization: "Bearer stored-token" });
    native.release("save_cloud_session");
    await refresh;
    // The session was stored: the keyring answered.
    expect(shown(store)).toEqual([]);
    store.keyringNotAnswering();
    native.session = session;
    await store.createDocument();
    expect(shown(store)).toEqual([]);
  });
});

describe("delivery settings", () => {
  const mailServer = {
    host: "smtp.mirovane.example",
    port: 587,
    security: "starttls" as const,
    username: "user@mirovane.example",
    from: "",
    caFile: "",
    passwordStored: true,
  };
  const folder = {
    url: "https://cloud.mirovane.example/remote.php/dav/files/user/",
    username: "user@mirovane.example",
    caFile: "",
    passwordStored: true,
  };
  const submission = { host: "127.0.0.1", port: 2587, security: "starttls", username: "demo@mirovane.example" };
  const webdav = { url: "https://files.mirovane.example/dav/demo/", username: "demo@mirovane.example" };
  const emptyMail = { host: "", port: "587", security: "starttls", username: "", password: "", from: "", caFile: "" };
  const emptyFiles = { url: "", username: "", password: "", caFile: "" };

  /** Signed in with the session's services naming `services`, start-up done, the settings read. */
  async function readWith(services: unknown = {}): Promise<WorkspaceStore> {
    native.session = { ...structuredClone(storedSession), services };
    const store = await started();
    await store.loadDeliverySettings();
    native.calls = [];
    return store;
  }

  const typeIn = (store: WorkspaceStore, part: DeliveryPart, change: Record<string, string>) =>
    store.edit("delivery", { [part]: { ...store.get().delivery.draft[part], ...change } });

  /** Each part as the tables below name it: its stored form, the session's offer, and its main field. */
  const parts = [
    {
      part: "mail" as const,
      stored: mailServer,
      services: { mail: { status: "active", submission } },
      offered: { host: "127.0.0.1", port: "2587", security: "starttls", username: "demo@mirovane.example", password: "", from: "", caFile: "" },
      drafted: { ...emptyMail, host: "smtp.mirovane.example", port: "587", username: "user@mirovane.example" },
      main: "host",
      sentStored: { host: "smtp.mirovane.example", port: 587, security: "starttls", username: "user@mirovane.example", from: "", caFile: "" },
      // Another port of the same host: the same operator's server.
      sameHost: { typed: { port: "465", security: "tls" } as Record<string, string>, sent: { port: 465, security: "tls" } },
      empty: emptyMail,
      name: "mail server",
      accepted: "The mail server accepted the connection",
      refused: "The mail server refused: ",
      failed: "Could not check the mail server: ",
    },
    {
      part: "files" as const,
      stored: folder,
      services: { files: { status: "active", webdav } },
      offered: { ...webdav, password: "", caFile: "" },
      drafted: { ...emptyFiles, url: folder.url, username: "user@mirovane.example" },
      main: "url",
      sentStored: { url: folder.url, username: "user@mirovane.example", caFile: "" },
      sameHost: { typed: { url: `${folder.url}archive/` } as Record<string, string>, sent: { url: `${folder.url}archive/` } },
      empty: emptyFiles,
      name: "file storage",
      accepted: "The storage accepted the connection",
      refused: "The storage refused: ",
      failed: "Could not check the storage: ",
    },
  ];
  const storing = (part: DeliveryPart, value: unknown) => ({ mail: null, files: null, [part]: value });

  describe.each(parts)("the $name part", (p) => {
    it("is read from what is stored, never a password, before what the session names", async () => {
      native.delivery = storing(p.part, { ...p.stored, caFile: "/etc/ssl/own-ca.pem" });
      const store = await readWith(p.services);
      expect(store.get().delivery.stored?.[p.part]).toEqual({ ...p.stored, caFile: "/etc/ssl/own-ca.pem" });
      expect(store.get().delivery.draft[p.part]).toEqual({ ...p.drafted, caFile: "/etc/ssl/own-ca.pem" });
      expect(store.get().delivery.edited).toBe(false);
    });

    it("offers the session's server when none is stored, storing nothing", async () => {
      const store = await readWith(p.services);
      expect(store.get().delivery.draft[p.part]).toEqual(p.offered);
      expect(store.get().delivery.edited).toBe(false);
      expect(native.delivery[p.part]).toBeNull();
      expect(native.commands()).toEqual([]);
    });

    it("keeps what the user typed when read again, and shows what is stored", async () => {
      const store = await readWith();
      typeIn(store, p.part, { [p.main]: "typed.example" });
      expect(store.get().delivery.edited).toBe(true);
      native.delivery = storing(p.part, p.stored);
      await store.loadDeliverySettings();
      expect(store.get().delivery.draft[p.part]).toMatchObject({ [p.main]: "typed.example" });
      expect(store.get().delivery.stored?.[p.part]).toEqual(p.stored);
    });

    it("is saved without a password when none is typed, so the stored one is kept for the same host, the CA file as stored", async () => {
      native.delivery = storing(p.part, { ...p.stored, caFile: "/etc/ssl/own-ca.pem" });
      native.passwords.set(p.part, "kept");
      const store = await readWith();
      typeIn(store, p.part, p.sameHost.typed);
      await store.saveDeliverySettings();
      expect(native.calls[0].args).toEqual({ settings: { [p.part]: { ...p.sentStored, ...p.sameHost.sent, caFile: "/etc/ssl/own-ca.pem" } } });
      expect(native.passwords.get(p.part)).toBe("kept");
      expect(store.get().delivery.stored?.[p.part]).toMatchObject({ ...p.sameHost.sent, passwordStored: true });
    });

    it("says to type the password again when the user name changes, as the stored one is not sent for another user", async () => {
      native.delivery = storing(p.part, p.stored);
      native.passwords.set(p.part, "for the first user");
      const store = await readWith();
      typeIn(store, p.part, { username: "someone else" });
      await store.saveDeliverySettings();
      expect(native.passwords.has(p.part)).toBe(false);
      expect(store.get().delivery.stored?.[p.part]).toMatchObject({ username: "someone else", passwordStored: false });
      expect(store.get().notices.status?.tone).toBe("warning");
    });

    it("is removed when its main field is cleared and saved, and not offered again at once", async () => {
      native.delivery = storing(p.part, p.stored);
      native.passwords.set(p.part, "old");
      const store = await readWith(p.services);
      typeIn(store, p.part, { [p.main]: "" });
      await store.saveDeliverySettings();
      expect(native.calls[0].args).toEqual({ settings: { [p.part]: null } });
      expect(native.delivery[p.part]).toBeNull();
      expect(native.passwords.has(p.part)).toBe(false);
      expect(store.get().delivery.draft[p.part]).toEqual(p.empty);
      expect(store.get().delivery.edited).toBe(false);
      // Read again later, the panel offers the session's server as it does while none is stored.
      await store.loadDeliverySettings();
      expect(store.get().delivery.draft[p.part]).toEqual(p.offered);
    });

    it("is kept as stored when saved with nothing named before the settings were read", async () => {
      native.delivery = storing(p.part, p.stored);
      native.failures.set("get_delivery_settings", "Permission denied (os error 13)");
      const store = await readWith();
      expect(store.get().delivery.stored).toBeNull();
      await store.saveDeliverySettings();
      expect(native.calls[0].args).toEqual({ settings: {} });
      expect(native.delivery[p.part]).toEqual(p.stored);
      // What is stored is shown now.
      expect(store.get().delivery.draft[p.part]).toEqual(p.drafted);
    });

    it("keeps what the user typed during a save, emptying only the password sent", async () => {
      const store = await readWith();
      typeIn(store, p.part, { [p.main]: p.part === "mail" ? "smtp.mirovane.example" : folder.url, password: "s3cret" });
      native.held.add("save_delivery_settings");
      const saving = store.saveDeliverySettings();
      await until(() => expect(native.commands()).toEqual(["save_delivery_settings"]));
      typeIn(store, p.part, { username: "typed meanwhile" });
      native.release("save_delivery_settings");
      await saving;
      expect(store.get().delivery.draft[p.part]).toMatchObject({ username: "typed meanwhile", password: "" });
      expect(store.get().delivery.edited).toBe(true);
    });

    it("is forgotten on sign-out, a password typed included", async () => {
      native.delivery = storing(p.part, p.stored);
      const store = await readWith();
      typeIn(store, p.part, { password: "typed" });
      await store.signOut();
      expect(store.get().delivery.stored).toBeNull();
      expect(store.get().delivery.draft[p.part]).toEqual(p.empty);
      expect(store.get().delivery.edited).toBe(false);
    });

    it("is checked as the form holds it, nothing stored, and the answer kept beside its button", async () => {
      native.delivery = storing(p.part, p.stored);
      native.passwords.set(p.part, "stored secret");
      const stored = structuredClone(native.delivery);
      const store = await readWith();
      await store.checkPart(p.part);
      expect(native.calls).toEqual([{ command: "check_delivery_settings", args: { part: p.part, settings: p.sentStored } }]);
      // Without a typed password, the stored one goes to the server and user name stored.
      expect(native.checked.at(-1)?.password).toBe("stored secret");
      expect(store.get().delivery.checks[p.part]?.result).toEqual({ text: p.accepted, tone: "success" });
      // The status notice keeps the last result.
      expect(store.get().notices.status.text).toBe("Local workspace ready");
      expect(native.delivery).toEqual(stored);
      expect(native.passwords.get(p.part)).toBe("stored secret");
      expect(busy(store.get()).delivery).toBe(false);
    });

    it("tells a refusal by the rule for names, and why a check could not be made", async () => {
      native.delivery = storing(p.part, p.stored);
      native.checkAnswers.set(p.part, "535 refused for user\u202Eevil");
      const store = await readWith();
      await store.checkPart(p.part);
      expect(store.get().delivery.checks[p.part]?.result).toEqual({ text: `${p.refused}535 refused for user[U+202E]evil`, tone: "error" });
      native.failures.set("check_delivery_settings", "The delivery settings cannot be checked here");
      await store.checkPart(p.part);
      expect(store.get().delivery.checks[p.part]?.result).toEqual({
        text: `${p.failed}The delivery settings cannot be checked here`,
        tone: "error",
      });
    });

    it("drops a check's answer once its part is changed, and one that comes after the change", async () => {
      native.delivery = storing(p.part, p.stored);
      const store = await readWith();
      await store.checkPart(p.part);
      expect(store.get().delivery.checks[p.part]).not.toBeNull();
      typeIn(store, p.part, { username: "other" });
      expect(store.get().delivery.checks[p.part]).toBeNull();
      native.held.add("check_delivery_settings");
      const checking = store.checkPart(p.part);
      await until(() => expect(native.commands()).toContain("check_delivery_settings"));
      expect(store.get().delivery.checks[p.part]?.result).toBeNull();
      typeIn(store, p.part, { username: "changed while checked" });
      native.release("check_delivery_settings");
      await checking;
      expect(store.get().delivery.checks[p.part]).toBeNull();
    });

    it("checks or saves one at a time, busy meanwhile", async () => {
      native.delivery = { mail: mailServer, files: folder };
      const store = await readWith();
      native.held.add("check_delivery_settings");
      const checking = store.checkPart(p.part);
      await until(() => expect(native.commands()).toEqual(["check_delivery_settings"]));
      expect(busy(store.get()).delivery).toBe(true);
      await store.saveDeliverySettings();
      await store.checkMailServer();
      await store.checkFileStorage();
      expect(native.commands()).toEqual(["check_delivery_settings"]);
      native.release("check_delivery_settings");
      await checking;
      expect(busy(store.get()).delivery).toBe(false);
    });
  });

  it.each([
    ["the mail server, stored as it is", "mail", {}, "stored secret", null],
    ["a mail server and user name just typed", "mail", { host: "smtp.elsewhere.example" }, undefined, "The mail server refused: The mail server refused the user name or password"],
    ["another user name for the mail server", "mail", { username: "someone" }, undefined, "The mail server refused: The mail server refused the user name or password"],
    ["a wrong mail password typed", "mail", { password: "wrong" }, "wrong", "The mail server refused: The mail server refused the user name or password"],
    ["the right mail password typed", "mail", { password: "stored secret" }, "stored secret", null],
    ["another folder on the storage's host", "files", { url: "https://cloud.mirovane.example/dav/other/" }, "stored secret", null],
    ["a storage host just typed", "files", { url: "https://files.elsewhere.example/dav/" }, undefined, "The storage refused: The storage refused the user name or password"],
    ["a wrong storage password typed", "files", { password: "wrong" }, "wrong", "The storage refused: The storage refused the user name or password"],
  ] as const)("checks %s with the password that goes with it, storing nothing", async (_, part, change, tried, refusal) => {
    native.delivery = { mail: mailServer, files: folder };
    native.passwords.set(part, "stored secret");
    native.serverPasswords.set(part, "stored secret");
    const store = await readWith();
    typeIn(store, part, change);
    await store.checkPart(part);
    expect(native.checked).toHaveLength(1);
    expect(native.checked[0].password).toBe(tried);
    const result = store.get().delivery.checks[part]?.result;
    expect(result?.tone).toBe(refusal === null ? "success" : "error");
    if (refusal !== null) expect(result?.text).toBe(refusal);
    expect(native.commands()).toEqual(["check_delivery_settings"]);
    expect(native.delivery).toEqual({ mail: mailServer, files: folder });
    expect(native.passwords.get(part)).toBe("stored secret");
    // The password typed stays for a Save.
    expect(store.get().delivery.draft[part].password).toBe("password" in change ? change.password : "");
  });

  it("checks the session's server as offered, storing nothing", async () => {
    const store = await readWith({ mail: { submission }, files: { webdav } });
    await store.checkMailServer();
    await store.checkFileStorage();
    expect(native.calls).toEqual([
      { command: "check_delivery_settings", args: { part: "mail", settings: { host: "127.0.0.1", port: 2587, security: "starttls", username: "demo@mirovane.example", from: "", caFile: "" } } },
      { command: "check_delivery_settings", args: { part: "files", settings: { ...webdav, caFile: "" } } },
    ]);
    expect(native.delivery).toEqual({ mail: null, files: null });
  });

  it("refuses to check a port out of range before asking the desktop", async () => {
    const store = await readWith();
    typeIn(store, "mail", { host: "smtp.mirovane.example", port: "70000" });
    await store.checkMailServer();
    expect(native.commands()).toEqual([]);
    expect(store.get().delivery.checks.mail?.result).toEqual({ text: "The mail server's port must be between 1 and 65535", tone: "error" });
  });

  it("saves both parts in one call, each password only as typed, then empties both password fields", async () => {
    const store = await readWith();
    typeIn(store, "mail", { host: "smtp.mirovane.example", username: "user", password: "mail secret" });
    typeIn(store, "files", { url: folder.url, username: "user", password: "dav secret" });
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
    expect(store.get().notices.status).toEqual({ text: "Delivery settings saved", tone: "success" });
    expect(store.get().delivery.stored?.files).toEqual({ url: folder.url, username: "user", caFile: "", passwordStored: true });
    expect(store.get().delivery.draft.files.password).toBe("");
    expect(store.get().delivery.draft.mail.password).toBe("");
    expect(store.get().delivery.edited).toBe(false);
    expect(busy(store.get()).delivery).toBe(false);
  });

  it("stores only the parts typed in: the session's offer left as it is is not stored", async () => {
    const store = await readWith({ mail: { submission }, files: { webdav } });
    typeIn(store, "mail", { password: "mail secret" });
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({
      settings: {
        mail: { host: "127.0.0.1", port: 2587, security: "starttls", username: "demo@mirovane.example", from: "", caFile: "", password: "mail secret" },
      },
    });
    expect(native.delivery.files).toBeNull();
    // The storage part still offers the session's folder, to be typed in and saved.
    expect(store.get().delivery.draft.files).toEqual({ ...webdav, password: "", caFile: "" });
  });

  it("says nothing was saved when no part was typed in, the session's offer not stored", async () => {
    const store = await readWith({ mail: { submission }, files: { webdav } });
    await store.saveDeliverySettings();
    expect(native.commands()).toEqual([]);
    expect(store.get().notices.status).toEqual({ text: "Nothing saved: type in a part (its password, say) to store it", tone: "info" });
    expect(native.delivery).toEqual({ mail: null, files: null });
  });

  it.each([
    ["the mail server", { mail: { username: "user", host: "smtp.mirovane.example" } }, "the mail server has no password: type it"],
    ["the file storage", { files: { url: folder.url, username: "user" } }, "the file storage has no password: type it"],
    [
      "both",
      { mail: { username: "user", host: "smtp.mirovane.example" }, files: { url: folder.url, username: "user" } },
      "the mail server and the file storage have no password: type them",
    ],
  ])("says at once when %s is saved with a user name and no password", async (_, typed, said) => {
    const store = await readWith();
    for (const [part, change] of Object.entries(typed)) typeIn(store, part as DeliveryPart, change);
    await store.saveDeliverySettings();
    expect(store.get().notices.status).toEqual({ text: `Delivery settings saved, but ${said} and save again`, tone: "warning" });
  });

  it("says nothing of a password for a part saved without a user name, or with one stored", async () => {
    native.delivery = { mail: null, files: folder };
    native.passwords.set("files", "stored");
    const store = await readWith();
    typeIn(store, "mail", { host: "127.0.0.1", port: "25", security: "none" });
    typeIn(store, "files", { url: `${folder.url}renamed/` });
    await store.saveDeliverySettings();
    expect(store.get().notices.status).toEqual({ text: "Delivery settings saved", tone: "success" });
  });

  it("sends only the parts that change what is stored, and says a save that changed nothing", async () => {
    native.delivery = { mail: mailServer, files: folder };
    const store = await readWith();
    typeIn(store, "mail", { port: "2525" });
    await store.saveDeliverySettings();
    expect(Object.keys(native.calls[0].args.settings as object)).toEqual(["mail"]);
    typeIn(store, "files", { password: "new" });
    await store.saveDeliverySettings();
    expect(native.calls[1].args).toEqual({ settings: { files: { url: folder.url, username: folder.username, caFile: "", password: "new" } } });
    await store.saveDeliverySettings();
    expect(native.calls[2].args).toEqual({ settings: {} });
    expect(store.get().notices.status.text).toBe("Delivery settings saved");
  });

  it("sends the folder's address without the spaces around it, and nothing for an empty one while none is stored", async () => {
    const store = await readWith();
    typeIn(store, "files", { username: "user", password: "typed" });
    await store.saveDeliverySettings();
    expect(native.calls[0].args).toEqual({ settings: {} });
    expect(native.passwords.has("files")).toBe(false);
    typeIn(store, "files", { url: `  ${folder.url}\t`, username: "" });
    await store.saveDeliverySettings();
    expect(native.calls[1].args).toEqual({ settings: { files: { url: folder.url, username: "", caFile: "" } } });
    expect(store.get().delivery.draft.files.url).toBe(folder.url);
  });

  it.each([
    ["mail", { host: "smtp mirovane", password: "s3cret" }, "The mail server's name must not hold spaces"],
    ["files", { url: "http://cloud.mirovane.example/dav/", password: "s3cret" }, "The storage's folder address must be an https address (http only on this computer)"],
  ] as const)("shows the desktop's refusal of the %s part, keeping the draft and the password typed", async (part, change, refusal) => {
    if (part === "mail") native.failures.set("save_delivery_settings", refusal);
    const store = await readWith();
    typeIn(store, part, change);
    await store.saveDeliverySettings();
    expect(store.get().notices.status).toEqual({ text: `Could not save the delivery settings: ${refusal}`, tone: "error" });
    expect(store.get().delivery.draft[part]).toMatchObject(change);
    expect(store.get().delivery.edited).toBe(true);
  });

  it.each(["", "abc", "0", "70000", "58.7"])("refuses the port %j before asking the desktop", async (port) => {
    const store = await readWith();
    typeIn(store, "mail", { host: "smtp.mirovane.example", port });
    await store.saveDeliverySettings();
    expect(native.commands()).toEqual([]);
    expect(store.get().notices.status).toEqual({
      text: "Could not save the delivery settings: The mail server's port must be between 1 and 65535",
      tone: "error",
    });
  });

  it("says when they cannot be read", async () => {
    native.failures.set("get_delivery_settings", "Permission denied (os error 13)");
    const store = await readWith();
    expect(store.get().notices.status).toEqual({ text: "Could not read the delivery settings: Permission denied (os error 13)", tone: "error" });
    expect(store.get().delivery.stored).toBeNull();
  });

  it.each([
    ["no submission", { mail: { status: "active" } }, "mail"],
    ["no host", { mail: { submission: { ...submission, host: "" } } }, "mail"],
    ["a port out of range", { mail: { submission: { ...submission, port: 70000 } } }, "mail"],
    ["an unknown security", { mail: { submission: { ...submission, security: "ssl" } } }, "mail"],
    ["services that are no object", "mail", "mail"],
    ["no files service", {}, "files"],
    ["a files service without a folder", { files: { status: "active" } }, "files"],
    ["a folder without an address", { files: { webdav: { username: "demo" } } }, "files"],
    ["an empty address", { files: { webdav: { url: " ", username: "demo" } } }, "files"],
    ["a folder that is no object", { files: { webdav: "https://files.mirovane.example/dav/" } }, "files"],
  ] as const)("offers nothing for a session with %s", async (_, services, part) => {
    const store = await readWith(services);
    expect(store.get().delivery.draft[part]).toEqual(part === "mail" ? emptyMail : emptyFiles);
  });

  it("drops a read answered after a save, which would show older settings", async () => {
    const store = await readWith();
    native.held.add("get_delivery_settings");
    const reading = store.loadDeliverySettings();
    await until(() => expect(native.commands()).toEqual(["get_delivery_settings"]));
    const older = structuredClone(native.delivery);
    typeIn(store, "mail", { host: "smtp.mirovane.example" });
    await store.saveDeliverySettings();
    // The read took the settings before the save stored new ones.
    native.delivery = older;
    native.release("get_delivery_settings");
    await reading;
    expect(store.get().delivery.stored?.mail?.host).toBe("smtp.mirovane.example");
    expect(store.get().delivery.draft.mail.host).toBe("smtp.mirovane.example");
  });

  it("fills in again, when read, only the parts the user has not changed", async () => {
    const store = await readWith();
    typeIn(store, "mail", { host: "mail.example.org" });
    native.delivery = { mail: mailServer, files: folder };
    await store.loadDeliverySettings();
    expect(store.get().delivery.draft.mail.host).toBe("mail.example.org");
    expect(store.get().delivery.draft.files.url).toBe(folder.url);
    expect(store.get().delivery.edited).toBe(true);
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
    expect(store.get().delivery.syncing).toBe(true);
    await store.syncNow();
    expect(native.commands()).toEqual(["start_sync"]);
    store.syncStarted();
    expect(store.get().delivery.syncing).toBe(true);
    store.syncFinished(outcome({ sent: 3 }));
    expect(store.get().delivery.syncing).toBe(false);
    expect(store.get().notices.status).toEqual({ text: "Sent 3 messages", tone: "success" });
    await store.syncNow();
    expect(native.commands()).toEqual(["start_sync", "start_sync"]);
  });

  it("is taken as running from the desktop's report, whoever started it", async () => {
    const store = await signedIn();
    store.syncStarted();
    expect(store.get().delivery.syncing).toBe(true);
    await store.syncNow();
    expect(native.commands()).toEqual([]);
    store.syncFinished(outcome({}));
    expect(store.get().delivery.syncing).toBe(false);
    expect(store.get().notices.status).toEqual({ text: "Nothing to sync", tone: "info" });
  });

  it("ends as soon as its end is reported, even before start_sync answers", async () => {
    const store = await signedIn();
    native.held.add("start_sync");
    const asking = store.syncNow();
    store.syncStarted();
    store.syncFinished(outcome({ sent: 1 }));
    native.release("start_sync");
    await asking;
    expect(store.get().delivery.syncing).toBe(false);
    expect(store.get().notices.status.text).toBe("Sent 1 message");
  });

  it("says why a pass could not start, and may be asked again", async () => {
    native.failures.set("start_sync", "The mail server is not set up");
    const store = await signedIn();
    await store.syncNow();
    expect(store.get().delivery.syncing).toBe(false);
    expect(store.get().notices.status).toEqual({ text: "Could not start syncing: The mail server is not set up", tone: "error" });
  });

  it("keeps its notice when it ends while the refresh after a queued message runs", async () => {
    const store = await signedIn();
    await store.queueMessage();
    native.held.add("get_workspace_snapshot");
    clock.advance(10_000);
    await until(() => expect(native.commands().filter((command) => command === "get_workspace_snapshot")).toHaveLength(2));
    // The pass sends the message just handed over before the snapshot after it is taken.
    store.syncStarted();
    store.syncFinished(outcome({ sent: 1 }));
    native.release("get_workspace_snapshot");
    await until(() => expect(busy(store.get()).refresh).toBe(false));
    expect(store.get().notices.status).toEqual({ text: "Sent 1 message", tone: "success" });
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
    expect(store.get().notices.status.text).toBe("Sent 1 message");
  });

  it("gives way to a message queued after it ended", async () => {
    const store = await signedIn();
    store.syncFinished(outcome({ sent: 1 }));
    await store.queueMessage();
    clock.advance(10_000);
    await until(() => expect(store.get().notices.status.text).toBe("Message queued in offline outbox"));
  });

  /** A job's whole record as a pass tells it, by the fake's defaults. */
  const told = (id: string, change: Record<string, unknown>) => native.record({ id, title: `Job ${id}`, detail: "", state: "queued", ...change });

  it.each([
    [
      "a document refused by the storage, the part named, with Open Settings",
      { failed: 1 },
      [{ kind: "file_upload", state: "failed", failure: "settings", detail: "The storage refused the user name or password" }],
      { text: "1 document could not be uploaded: The file storage refused the user name or password", tone: "error", action: "openSettings" },
    ],
    [
      "a message and a document refused for their own reasons",
      { failed: 2 },
      [
        { kind: "mail_send", state: "failed", failure: "message", detail: "The mail server refused a recipient (550)" },
        { kind: "file_upload", state: "failed", failure: "file", detail: "Your storage is full" },
      ],
      { text: "1 message could not be sent: The mail server refused a recipient (550); 1 document could not be uploaded: Your storage is full", tone: "error" },
    ],
    [
      "messages that wait to be tried again, never called sent",
      { retrying: 2 },
      [
        { kind: "mail_send", state: "retrying", detail: "Could not reach the mail server" },
        { kind: "mail_send", state: "retrying", detail: "Could not reach the mail server" },
      ],
      { text: "2 messages will be tried again later", tone: "warning", action: "retrySync" },
    ],
    [
      "a conflict copy, both files named, as a warning",
      { uploaded: 2, conflicts: 1 },
      [
        { kind: "file_upload", state: "uploaded", result: "done", document: "Notes.odt" },
        { kind: "file_upload", state: "uploaded", result: "conflict_copy", document: "Plans/Quarterly plan.odt", conflict_copy: "Quarterly plan (conflict from host 2024-01-03 2041).odt" },
      ],
      {
        text: "Uploaded 1 document; Quarterly plan.odt went up as Quarterly plan (conflict from host 2024-01-03 2041).odt: the storage had another version",
        tone: "warning",
      },
    ],
  ])("names the jobs a pass told of: %s", async (_, counts, records, notice) => {
    const store = await signedIn();
    store.syncStarted();
    records.forEach((record, i) => store.jobChanged(told(`job-${i}`, record)));
    store.syncFinished(outcome(counts));
    expect(store.get().notices.status).toEqual(notice);
    // Told once: the next pass starts afresh.
    store.syncFinished(outcome(counts));
    expect(store.get().notices.status.text).not.toBe(notice.text);
  });

  it("keeps a job's record as a pass tells it, and the Mail list's message follows its job", async () => {
    const store = await signedIn();
    store.edit("mail", { subject: "Minutes" });
    await store.queueMessage();
    store.dismissUndo();
    await until(() => expect(native.outbox).toBe(1));
    store.show("mail");
    await until(() => expect(store.get().mail.messages?.find((m) => m.mailbox === "Outbox")?.state).toBe("queued"));
    const queued = store.get().mail.messages!.find((m) => m.mailbox === "Outbox")!;
    const id = native.jobOf.get(queued.path)!;
    store.syncStarted();
    store.jobChanged(told(id, { state: "sent", message: queued.path.slice(queued.path.lastIndexOf("/") + 1) }));
    expect(store.get().delivery.jobRecords[id]).toMatchObject({ state: "sent" });
    expect(store.get().mail.messages!.find((m) => m.path === queued.path)?.state).toBe("sent");
  });

  it("reads an outcome it cannot make sense of as nothing done", async () => {
    const store = await signedIn();
    store.syncFinished(null);
    expect(store.get().notices.status.text).toBe("Nothing to sync");
    store.syncFinished({ sent: "3", failed: -1, retrying: 1.5, firstFailure: 7 });
    expect(store.get().notices.status.text).toBe("Nothing to sync");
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
    expect(store.get().delivery.busyJobs).toEqual(["job-1"]);
    // A second press meanwhile does nothing.
    await store.retryJob(failed);
    expect(native.commands()).toEqual(["retry_sync_job", "get_workspace_snapshot"]);
    native.release("get_workspace_snapshot");
    await retrying;
    expect(store.get().delivery.busyJobs).toEqual([]);
    expect(store.get().documents.snapshot.sync_queue[0]).toMatchObject({ id: "job-1", state: "queued" });
    expect(store.get().notices.status).toEqual({ text: "Send Plan queued again", tone: "success" });
    expect(portal.requests).toEqual([]);
  });

  it("marks an unconfirmed job as sent", async () => {
    const store = await withJobs();
    await store.markJobSent(unconfirmed);
    expect(native.calls[0]).toEqual({ command: "mark_sync_job_sent", args: { id: "job-2" } });
    expect(store.get().documents.snapshot.sync_queue[1]).toMatchObject({ id: "job-2", state: "sent" });
    expect(store.get().notices.status).toEqual({ text: "Send Minutes marked as sent", tone: "success" });
  });

  it("says why an action failed, naming the job by the rule for names", async () => {
    const store = await withJobs();
    native.failures.set("retry_sync_job", "The job's file is gone");
    await store.retryJob({ ...failed, title: "Send \u202Eevil" });
    expect(store.get().notices.status).toEqual({ text: "Could not queue Send [U+202E]evil again: The job's file is gone", tone: "error" });
    expect(store.get().delivery.busyJobs).toEqual([]);
    native.failures.set("mark_sync_job_sent", "The job's file is gone");
    await store.markJobSent(unconfirmed);
    expect(store.get().notices.status).toEqual({ text: "Could not mark Send Minutes as sent: The job's file is gone", tone: "error" });
    expect(native.commands()).not.toContain("get_workspace_snapshot");
  });

  it("tells a snapshot that failed after the action without calling the action a failure", async () => {
    const store = await withJobs();
    native.failures.set("get_workspace_snapshot", "Permission denied (os error 13)");
    await store.retryJob(failed);
    expect(store.get().notices.status).toEqual({
      text: "Send Plan queued again; could not refresh the workspace: Permission denied (os error 13)",
      tone: "warning",
    });
  });
});
