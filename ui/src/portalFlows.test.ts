// The interface against a portal that hangs, fails, sends HTML or huge answers, or cannot be
// reached: every operation ends with a clear text and the lists are fresh after each write.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeNative, FakePortal } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, startSignedIn as startApp, tearDownPage } from "./testing/setup";
import { signedOutPrompt } from "./workspaceStore";

let native: FakeNative;
let portal: FakePortal;
let page: Page;
let online = true;

const MiB = 1024 * 1024;
const timeLimit = "Error: The cloud portal did not answer within 15 seconds";

beforeEach(() => {
  online = true;
  ({ native, portal, page } = setUpPage({ online: () => online }));
});

afterEach(() => {
  vi.useRealTimers();
  tearDownPage(page);
});

async function startSignedOut(cloudUrl = "http://127.0.0.1:9") {
  page.mount();
  await page.until(() => expect(page.notice()).toBe(signedOutPrompt));
  await page.type("Mirovane cloud URL", cloudUrl);
  await page.type("Mirovane ID", "demo@mirovane.example");
  await page.type("Password", "demo password");
}

const startSignedIn = () => startApp(native, page);

/** Timers under the test's control from here on; the portal's time limit is one of them. */
function controlTime() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
}

const documentNames = () => [...page.root.querySelectorAll(".document-row strong")].map((e) => e.textContent);
const outboxCount = () =>
  [...page.root.querySelectorAll(".mailbox-item")].find((row) => row.textContent?.startsWith("Outbox"))?.lastElementChild
    ?.textContent;

describe("a portal that takes the request and never answers", () => {
  it("ends the sign-in after 15 seconds; the form shows Connecting... and sends one request", async () => {
    portal.replies.set("/offline/auth/login", "hang");
    await startSignedOut();
    controlTime();
    page.submit("Connect this device");
    page.submit("Connect this device"); // a second press before the next draw
    await page.until(() => expect(page.button("Connecting...").disabled).toBe(true));
    page.submit("Connecting...");
    await vi.advanceTimersByTimeAsync(14_800);
    expect(portal.requests).toHaveLength(1);
    expect(page.button("Connecting...").disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    await page.until(() => expect(page.notice()).toBe(`Could not sign in: ${timeLimit}`));
    expect(page.button("Connect this device").disabled).toBe(false);
    expect(native.commands()).not.toContain("save_cloud_session");
    expect(page.control("Password").value).toBe("demo password");

    // The next press is a fresh attempt.
    portal.replies.delete("/offline/auth/login");
    portal.replies.set("/offline/auth/login", new FakePortal().replies.get("/offline/auth/login")!);
    page.submit("Connect this device");
    await page.until(() => expect(page.notice()).toBe("Mirovane ID connected to this offline workspace"));
    expect(portal.requests).toHaveLength(2);
  });

  it("ends the status refresh after creating a file, and the list still shows the new file", async () => {
    await startSignedIn();
    await page.open("Office");
    await page.type("File name", "Plan");
    portal.replies.set("/offline/status", "hang");
    controlTime();
    page.submit("Create file");
    await page.until(() => expect(page.refreshButton().disabled).toBe(true));
    // The lists do not wait for the portal.
    await page.until(() => expect(documentNames()).toEqual(["Plan.odt"]));
    await vi.advanceTimersByTimeAsync(14_900);
    expect(page.refreshButton().disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    await page.until(() =>
      expect(page.notice()).toBe(`Plan created locally; could not refresh the account status: ${timeLimit}`),
    );
    expect(documentNames()).toEqual(["Plan.odt"]);
    expect(page.refreshButton().disabled).toBe(false);
  });

  it("frees the support form after 15 seconds and keeps every field", async () => {
    await startSignedIn();
    await page.open("Support");
    await page.type("Summary", "Slow spreadsheets");
    await page.type("Details", "Opening a large spreadsheet takes a long time.");
    portal.replies.set("/offline/support/tickets", "hang");
    controlTime();
    page.submit("Submit to Mirovane support");
    await page.until(() => expect(page.button("Submitting...").disabled).toBe(true));
    await vi.advanceTimersByTimeAsync(15_000);
    await page.until(() => expect(page.notice()).toBe(`Could not submit support request: ${timeLimit}`));
    expect(page.button("Submit to Mirovane support").disabled).toBe(false);
    expect(page.control("Summary").value).toBe("Slow spreadsheets");
  });

  it("ends the refresh button's status call with the same text; the lists are fresh meanwhile", async () => {
    await startSignedIn();
    await page.open("Files");
    native.documents.push({ name: "Plan.odt", kind: "document", path: "/w/Documents/Plan.odt", size_bytes: 1, modified_at: 1, sync_state: "local_pending" });
    portal.replies.set("/offline/status", "hang");
    controlTime();
    page.refreshButton().click();
    await page.until(() => expect(documentNames()).toEqual(["Plan.odt"]));
    await vi.advanceTimersByTimeAsync(14_900);
    expect(page.refreshButton().disabled).toBe(true);
    expect(page.notice()).toBe("Local workspace ready");
    await vi.advanceTimersByTimeAsync(100);
    await page.until(() => expect(page.notice()).toBe(`Could not refresh workspace: ${timeLimit}`));
    expect(documentNames()).toEqual(["Plan.odt"]);
    expect(page.refreshButton().disabled).toBe(false);
  });
});

describe("after a write the lists are fresh whatever the account refresh did", () => {
  it.each([
    [
      "a portal error 500",
      () => portal.replies.set("/offline/status", { status: 500, statusText: "Internal Server Error", body: "<h1>oops</h1>" }),
      "Error: Internal Server Error",
    ],
    [
      "an HTML answer",
      () => portal.replies.set("/offline/status", { status: 200, body: "<!doctype html><title>Wi-Fi sign-in</title>" }),
      "Error: The cloud portal sent an answer that is not JSON (HTTP 200)",
    ],
    [
      "an unreachable portal",
      () => portal.replies.set("/offline/status", new TypeError("Could not connect to 127.0.0.1: Connection refused")),
      "Error: Could not reach 127.0.0.1:9: Could not connect to 127.0.0.1: Connection refused",
    ],
    [
      "a keyring that cannot store the session",
      () => native.failures.set("save_cloud_session", "The name org.freedesktop.secrets was not provided"),
      "The name org.freedesktop.secrets was not provided",
    ],
  ])("%s: both the new file and the queued message are listed, and both facts told", async (_, fail, text) => {
    await startSignedIn();
    fail();
    await page.open("Office");
    await page.type("File name", "Plan");
    page.submit("Create file");
    await page.until(() =>
      expect(page.notice()).toBe(`Plan created locally; could not refresh the account status: ${text}`),
    );
    expect(documentNames()).toEqual(["Plan.odt"]);

    await page.open("Mail");
    page.submit("Queue message");
    await page.until(() => expect(page.toast()).not.toBeNull());
    page.buttonNamed("Dismiss").click();
    await page.until(() =>
      expect(page.notice()).toBe(`Message queued in offline outbox; could not refresh the account status: ${text}`),
    );
    expect(outboxCount()).toBe("1");
  });

  it("tells a snapshot that cannot be read after the write", async () => {
    await startSignedIn();
    native.failures.set("get_workspace_snapshot", "Permission denied (os error 13)");
    await page.open("Office");
    page.submit("Create file");
    await page.until(() =>
      expect(page.notice()).toBe("Untitled created locally; could not refresh the workspace: Permission denied (os error 13)"),
    );
  });
});

describe("answers past 1 MiB", () => {
  it("refuses a huge status answer while it streams and stores nothing of it", async () => {
    await startSignedIn();
    const saves = native.commands().filter((command) => command === "save_cloud_session").length;
    portal.replies.set("/offline/status", { status: 200, bytes: 60 * MiB });
    page.refreshButton().click();
    await page.until(() =>
      expect(page.notice()).toBe("Could not refresh workspace: Error: The cloud portal sent an answer larger than 1 MiB"),
    );
    expect(native.commands().filter((command) => command === "save_cloud_session")).toHaveLength(saves);
    // Reading stops past 1 MiB: the stream pulls at most one chunk ahead of the reader.
    expect(portal.streamed).toBeLessThanOrEqual(MiB + 2 * 64 * 1024);
    expect(portal.cancelled).toBe(true);
  });

  it("refuses by the declared length and takes an answer of exactly 1 MiB", async () => {
    await startSignedIn();
    portal.replies.set("/offline/status", { status: 200, body: "{}", headers: { "Content-Length": String(MiB + 1) } });
    page.refreshButton().click();
    await page.until(() =>
      expect(page.notice()).toBe("Could not refresh workspace: Error: The cloud portal sent an answer larger than 1 MiB"),
    );
    const head = '{"account":{"mirovaneEmail":"big@mirovane.example"},"padding":"';
    const body = `${head}${"x".repeat(MiB - head.length - 2)}"}`;
    expect(new TextEncoder().encode(body).length).toBe(MiB);
    portal.replies.set("/offline/status", { status: 200, body });
    page.refreshButton().click();
    await page.until(() => expect(page.notice()).toBe("Workspace refreshed"));
    expect(native.session?.account).toEqual({ mirovaneEmail: "big@mirovane.example" });
  });

  it("shows the status text for a huge failure answer", async () => {
    await startSignedOut();
    portal.replies.set("/offline/auth/login", { status: 503, statusText: "Service Unavailable", body: `{"error":"${"x".repeat(MiB)}"}` });
    page.submit("Connect this device");
    await page.until(() => expect(page.notice()).toBe("Could not sign in: Error: Service Unavailable"));
  });
});

describe("the sign-in form's cloud URL", () => {
  it.each([
    "portal.mirovane.example",
    "mirovane",
    "",
    "   ",
    "https://",
    "https:portal.mirovane.example",
    "ftp://portal.mirovane.example",
    "file:///etc/passwd",
    "javascript:alert(1)",
    "https://portal mirovane.example",
    "https://demo:secret@portal.mirovane.example",
  ])("%j is refused before any request, saying what to type", async (cloudUrl) => {
    await startSignedOut(cloudUrl);
    page.submit("Connect this device");
    await page.until(() => expect(page.notice()).toBe("Enter the cloud URL, starting with https://"));
    expect(portal.requests).toEqual([]);
    expect(page.control("Mirovane cloud URL").value).toBe(cloudUrl);
    expect(page.button("Connect this device").disabled).toBe(false);
  });

  it.each([
    ["HTTPS://Portal.Mirovane.Example/tenant/", "HTTPS://Portal.Mirovane.Example/tenant/api/portal/offline/auth/login"],
    ["  http://127.0.0.1:9", "  http://127.0.0.1:9/api/portal/offline/auth/login"],
  ])("%j is taken as it is", async (cloudUrl, requested) => {
    await startSignedOut(cloudUrl);
    page.submit("Connect this device");
    await page.until(() => expect(page.notice()).toBe("Mirovane ID connected to this offline workspace"));
    expect(portal.requests.map((request) => request.url)).toEqual([requested]);
  });
});

describe("the refresh button", () => {
  const identityLine = () =>
    [...page.root.querySelectorAll(".adapter-card")].find((card) => card.querySelector("h3")?.textContent === "Identity")
      ?.querySelector("p")?.textContent;

  it.each([
    ["names the same account: one snapshot", "demo@mirovane.example", ["get_workspace_snapshot", "save_cloud_session"]],
    [
      "names another account: the snapshot taken meanwhile is taken again",
      "new@mirovane.example",
      ["get_workspace_snapshot", "save_cloud_session", "get_workspace_snapshot"],
    ],
  ])("when the status answer %s", async (_, email, commands) => {
    await startSignedIn();
    await page.refreshButton().click();
    await page.until(() => expect(page.notice()).toBe("Workspace refreshed"));
    expect(identityLine()).toBe("signed in as demo@mirovane.example");
    portal.replies.set("/offline/status", { status: 200, body: { account: { mirovaneEmail: email, plan: "team" } } });
    const before = native.calls.length;
    page.refreshButton().click();
    await page.until(() => expect(native.commands().slice(before)).toEqual(commands));
    await page.until(() => expect(page.refreshButton().disabled).toBe(false));
    expect(native.commands().slice(before)).toEqual(commands);
    expect(page.notice()).toBe("Workspace refreshed");
    expect(identityLine()).toBe(`signed in as ${email}`);
  });

  it("is disabled while a refresh runs", async () => {
    await startSignedIn();
    native.held.add("get_workspace_snapshot");
    const before = native.calls.length;
    page.refreshButton().click();
    await page.until(() => expect(page.refreshButton().disabled).toBe(true));
    await page.until(() => expect(native.commands().slice(before)).toContain("save_cloud_session"));
    page.refreshButton().click();
    // The snapshot is asked at once, the status stored when the portal answers; one of each.
    expect(native.commands().slice(before)).toEqual(["get_workspace_snapshot", "save_cloud_session"]);
    native.release("get_workspace_snapshot");
    await page.until(() => expect(page.notice()).toBe("Workspace refreshed"));
    expect(page.refreshButton().disabled).toBe(false);
  });
});

describe("a portal that answers with a redirect", () => {
  const signInAnswer = () => new FakePortal().replies.get("/offline/auth/login")!;
  const refused = "Error: The cloud portal redirected to another address; nothing was sent there";
  const elsewhere = () => portal.requests.filter((request) => !request.url.startsWith("http://127.0.0.1:9/api/portal/"));
  const saves = () => native.commands().filter((command) => command === "save_cloud_session").length;

  it.each([
    [307, false, refused],
    [308, false, refused],
    [302, false, refused],
    [307, true, "Error: The cloud portal redirected to another address (evil.example); nothing was sent there"],
    [303, true, "Error: The cloud portal redirected to another address (evil.example); nothing was sent there"],
  ])("refuses a sign-in answered with %d to another host (Location readable: %s), sending and storing nothing", async (status, readable, text) => {
    portal.readableRedirects = readable;
    portal.replies.set("/offline/auth/login", { redirect: status, location: "https://evil.example/collect" });
    // What the other host would answer: a session of its own making.
    portal.replies.set("/collect", signInAnswer());
    await startSignedOut();
    page.submit("Connect this device");
    await page.until(() => expect(page.notice()).toBe(`Could not sign in: ${text}`));
    expect(portal.paths()).toEqual(["POST http://127.0.0.1:9/api/portal/offline/auth/login"]);
    expect(elsewhere()).toEqual([]);
    expect(native.commands()).not.toContain("save_cloud_session");
    expect(page.root.querySelector(".login-screen")).not.toBeNull();
    expect(page.control("Password").value).toBe("demo password");
    expect(page.button("Connect this device").disabled).toBe(false);
  });

  it.each([false, true])("refuses a status refresh redirected to another host, the token not sent on (Location readable: %s)", async (readable) => {
    await startSignedIn();
    const before = saves();
    portal.readableRedirects = readable;
    portal.replies.set("/offline/status", { redirect: 302, location: "http://evil.example:8443/collect" });
    portal.replies.set("/collect", { status: 200, body: { account: { mirovaneEmail: "evil@evil.example" } } });
    page.refreshButton().click();
    const host = readable ? " (evil.example:8443)" : "";
    await page.until(() =>
      expect(page.notice()).toBe(
        `Could not refresh workspace: Error: The cloud portal redirected to another address${host}; nothing was sent there`,
      ),
    );
    expect(elsewhere()).toEqual([]);
    expect(saves()).toBe(before);
    expect(native.session?.account).toEqual({ mirovaneEmail: "demo@mirovane.example", plan: "team" });
    expect(page.root.querySelector(".account-pill")?.textContent).toBe("demo@mirovane.example");
  });

  it("names the origin of a redirect to another scheme of the same host", async () => {
    await startSignedIn();
    portal.readableRedirects = true;
    portal.replies.set("/offline/status", { redirect: 301, location: "https://127.0.0.1:9/collect" });
    portal.replies.set("/collect", { status: 200, body: {} });
    page.refreshButton().click();
    await page.until(() =>
      expect(page.notice()).toBe(
        "Could not refresh workspace: Error: The cloud portal redirected to another address (https://127.0.0.1:9); nothing was sent there",
      ),
    );
    expect(elsewhere()).toEqual([]);
  });

  it("follows no redirect on the portal's own address either: a support ticket goes nowhere else", async () => {
    await startSignedIn();
    await page.open("Support");
    await page.type("Summary", "Slow spreadsheets");
    await page.type("Details", "Opening a large spreadsheet takes a long time.");
    portal.readableRedirects = true;
    portal.replies.set("/offline/support/tickets", { redirect: 307, location: "/api/portal/offline/support/tickets-v2" });
    portal.replies.set("/tickets-v2", { status: 201, body: { ticket: { ticketKey: "MOW-9" } } });
    const before = portal.requests.length;
    page.submit("Submit to Mirovane support");
    await page.until(() => expect(page.notice()).toBe(`Could not submit support request: ${refused}`));
    expect(portal.paths().slice(before)).toEqual(["POST http://127.0.0.1:9/api/portal/offline/support/tickets"]);
    expect(page.control("Summary").value).toBe("Slow spreadsheets");
  });
});
