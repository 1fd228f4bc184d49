// The bridge answers only the app's own top-level page. Code of another origin (served by a
// loopback HTTP server), the app's own page inside a frame, and top-level pages that are not
// the app's files try every way they have to run a command; the proof that none ran is on
// disk: every command first makes the workspace folder tree, and it stays absent. The pages'
// content-security policy already keeps such code from running inside the app's frames and
// blob pages, so the driver runs the attack there itself, past the policy, to prove that the
// native side refuses it too. Run inside tests/with-session.sh under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Driver, waitFor } from "./lib/webdriver.mjs";
import { recordingBinary, requireThrowawaySession, makeOwnHome } from "./lib/desktop.mjs";
import { removeHome } from "./lib/ui.mjs";
import { processInfo, webProcessesOf } from "./lib/procfs.mjs";

requireThrowawaySession();

// A home of this file's own: its workspace is removed and watched by these tests only.
const home = makeOwnHome("mirovane-origin-home-");
// The app's own page fetches a fresh snapshot whenever the workspace changes on disk, and a
// snapshot makes the folder tree again; these tests remove the tree and need it to stay away.
process.env.MIROVANE_NO_WORKSPACE_WATCH = "1";
const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");
const ENTRY = "mirovane://localhost/index.html";
const REFUSED = JSON.stringify({ err: "the command bridge only answers the app's own pages" });
const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";

/**
 * The attack, as a page script: it looks for the bridge in its own window and its parent's,
 * then posts requests for all eight commands straight to WebKit's message handler: without a
 * token, with guessed tokens, with a token of the wrong type, and not as text at all. It
 * reports through `report(result)`, which the page defines before this script.
 */
const attack = String.raw`
(async () => {
  const result = { origin: window.origin, hasBridge: "mirovaneBridge" in window };
  const look = (get) => { try { return typeof get(); } catch (error) { return error.name; } };
  result.parentBridge = look(() => parent.mirovaneBridge.invoke);
  result.topBridge = look(() => top.mirovaneBridge.invoke);
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirovane;
  result.handler = Boolean(handler);
  const replies = [];
  if (handler) {
    const session = { baseUrl: "x", offlineToken: "x", user: null, account: null, device: null, mailAccounts: [], services: null, savedAt: 0 };
    const args = { kind: "document", title: "Hostile", to: "a@mirovane.example", subject: "Hostile", body: "b", session };
    const commands = ["initialize_workspace", "get_workspace_snapshot", "create_office_document", "queue_outbox_message",
      "get_device_identity", "load_cloud_session", "save_cloud_session", "clear_cloud_session"];
    const post = (message) => handler.postMessage(message).then((reply) => reply, (error) => "threw " + error);
    for (const command of commands) {
      for (const token of [undefined, "", "guess", "0".repeat(32), "0".repeat(64), 0, null, true, {}]) {
        const request = token === undefined ? { command, args } : { token, command, args };
        replies.push(await post(JSON.stringify(request)));
      }
      replies.push(await post({ command, args }));
      replies.push(await post(JSON.stringify([command, args])));
    }
  }
  result.replies = [...new Set(replies)];
  result.count = replies.length;
  report(result);
})();`;

const hostilePage = (reportScript) => `<!doctype html><title>hostile</title><script>${reportScript}</script><script>${attack}</script>`;

// A loopback server for the pages of another origin; it records what it was asked for.
async function startServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { "content-type": "text/html", "access-control-allow-origin": "*" });
    response.end(hostilePage("const report = (value) => parent.postMessage(value, '*');"));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

describe("the bridge's origin rule", { timeout: 180_000 }, () => {
  let driver;
  let app;
  let server;
  let recorder;

  const notice = () => app.execute("return document.querySelector('[role=status]')?.textContent ?? null");
  /** Loads the entry page and waits until the interface has done its start-up commands. */
  async function openApp() {
    // The short page-load limit below is for the refused pages; the app's own page may take
    // longer on a loaded machine, and the waits that follow cover it.
    await app.navigate(ENTRY).catch((error) => {
      if (error.error !== "timeout") throw error;
    });
    await app.waitForLoad();
    await waitFor(async () => (await notice()) === signedOutPrompt, { what: "the sign-in screen" });
  }
  /** Removes the workspace: the next command of any kind makes it again. */
  function removeWorkspace() {
    fs.rmSync(workspaceRoot, { recursive: true, force: true });
  }
  /** Runs the attack inside the frame element matched by `selector`, by the driver. */
  async function attackInFrame(selector) {
    const element = await app.findElement(selector);
    await app.request("POST", "/frame", { id: { "element-6066-11e4-a52e-4f735466cecf": element } });
    try {
      return await app.executeAsync(`const report = arguments[arguments.length - 1];\n${attack}`);
    } finally {
      await app.request("POST", "/frame/parent", {});
    }
  }
  function expectRefusedEverywhere(result, label) {
    assert.equal(result.hasBridge, false, `${label}: no bridge in its window`);
    assert.equal(result.handler, true, `${label}: WebKit shows it the message handler`);
    assert.equal(result.count, 8 * 11, `${label}: every request was answered`);
    assert.deepEqual(result.replies, [REFUSED], `${label}: every request was refused`);
  }

  before(async () => {
    server = await startServer();
    recorder = recordingBinary();
    driver = await Driver.start();
    app = await driver.newSession({ binary: recorder.binary });
    await app.waitForLoad();
    await app.setTimeouts({ script: 60_000, pageLoad: 3000 });
    await openApp();
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Metadata", "device.json")));
  });

  after(async () => {
    const appPid = await recorder?.pid().catch(() => undefined);
    const webPids = appPid ? webProcessesOf(appPid) : [];
    await app?.delete();
    await driver?.stop();
    await recorder?.stop();
    await server?.close();
    // The web process may outlive the app for a moment, still writing its caches.
    await waitFor(() => webPids.every((pid) => processInfo(pid) === undefined), { what: "the web process's exit" });
    await removeHome(home);
    if (recorder) fs.rmSync(path.dirname(recorder.binary), { recursive: true, force: true });
  });

  test("a page of another origin never loads: not by the driver, a form, a refresh or a frame", async () => {
    removeWorkspace();
    // The driver's own navigation is refused like any other: the page load never completes.
    await assert.rejects(app.navigate(`${server.base}/driver`), (error) => error.error === "timeout");
    assert.equal(await app.url(), ENTRY);
    await app.run(async (base) => {
      // The pages' policy refuses each of these before any request, and reports it: the
      // form's target, the two frames' pages (a frame's own address and the one its refresh
      // goes to) and the object's data.
      const reported = [];
      const expected = { "form-action": 1, "frame-src": 2, "object-src": 1 };
      const allReported = new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (event) => {
          reported.push(event.effectiveDirective);
          const count = (directive) => reported.filter((d) => d === directive).length;
          if (Object.entries(expected).every(([directive, n]) => count(directive) >= n)) resolve();
        });
      });
      const form = document.createElement("form");
      form.action = `${base}/form`;
      form.method = "post";
      form.target = "_top";
      document.body.append(form);
      form.submit();
      const frame = document.createElement("iframe");
      frame.srcdoc = `<meta http-equiv="refresh" content="0; url=${base}/refresh">`;
      document.body.append(frame);
      const direct = document.createElement("iframe");
      direct.src = `${base}/frame`;
      document.body.append(direct);
      const object = document.createElement("object");
      object.data = `${base}/object`;
      object.type = "text/html";
      document.body.append(object);
      await allReported;
      for (const element of [form, frame, direct, object]) element.remove();
    }, server.base);
    assert.deepEqual(server.requests, []);
    assert.equal(await app.url(), ENTRY);
    assert.equal(fs.existsSync(workspaceRoot), false, "no command ran");
  });

  test("code of another origin in a frame finds no bridge, and every request it posts is refused", async () => {
    removeWorkspace();
    const before = server.requests.length;
    await app.run(async (base) => {
      // The page of the other origin, fetched by the app's page and shown in sandboxed frames:
      // an opaque origin, with and without the right to navigate the top frame. Its inline
      // scripts fall under the app's policy and do not run; a report would arrive here.
      const html = await (await fetch(`${base}/hostile`)).text();
      window.__messages = [];
      window.addEventListener("message", (event) => window.__messages.push(event.data));
      const show = (id, sandbox) =>
        new Promise((resolve) => {
          const frame = document.createElement("iframe");
          frame.id = id;
          frame.sandbox = sandbox;
          frame.addEventListener("load", resolve, { once: true });
          frame.srcdoc = html;
          document.body.append(frame);
        });
      await show("plain", "allow-scripts");
      await show("navigating", "allow-scripts allow-top-navigation allow-forms allow-popups");
    }, server.base);
    // A report of an inline script would have been posted while its frame was read. A message
    // posted from each frame after it has loaded comes after any such report.
    for (const id of ["plain", "navigating"]) {
      const element = await app.findElement(`#${id}`);
      await app.request("POST", "/frame", { id: { "element-6066-11e4-a52e-4f735466cecf": element } });
      try {
        await app.execute("parent.postMessage('loaded', '*')");
      } finally {
        await app.request("POST", "/frame/parent", {});
      }
    }
    const messages = await waitFor(
      () => app.execute("return window.__messages.filter((m) => m === 'loaded').length === 2 && window.__messages"),
      { what: "the message from each frame" },
    );
    const ranInline = messages.filter((m) => m !== "loaded").length;
    assert.equal(ranInline, 0, "the other origin's inline script ran in a frame");
    assert.equal(server.requests.length, before + 1, "only the page's own fetch reached the server");
    const results = { plain: await attackInFrame("#plain"), navigating: await attackInFrame("#navigating") };
    await app.execute("for (const id of ['plain', 'navigating']) document.getElementById(id).remove()");
    for (const [label, result] of Object.entries(results)) {
      assert.equal(result.origin, "null", `${label}: an opaque origin`);
      assert.equal(result.parentBridge, "SecurityError", `${label}: the parent's bridge is out of reach`);
      assert.equal(result.topBridge, "SecurityError", `${label}: the top frame's bridge is out of reach`);
      expectRefusedEverywhere(result, label);
    }
    assert.equal(await app.url(), ENTRY);
    assert.equal(fs.existsSync(workspaceRoot), false, "no command ran");
  });

  test("the app's own page in a frame gets no bridge and runs no command", async (t) => {
    removeWorkspace();
    const shown = await app.run(async () => {
      const frame = document.createElement("iframe");
      frame.id = "own-page";
      frame.src = "/index.html";
      // In view: a frame out of view gets its animation frames seconds apart.
      frame.style.cssText = "position:fixed;left:0;top:0;width:1200px;height:800px;z-index:99";
      const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
      document.body.append(frame);
      await loaded;
      const child = frame.contentWindow;
      // The page's policy forbids every frame ancestor. Where the engine does not enforce that
      // for the app's own scheme, the interface starts in the frame without a bridge: it cannot
      // learn the device identity, so its sign-in screen says the workspace is not ready.
      const look = () => {
        try {
          return {
            bridge: typeof child.mirovaneBridge,
            status: child.document.querySelector("[role=status]")?.textContent ?? null,
            connectDisabled: child.document.querySelector("button[type=submit]")?.disabled ?? null,
          };
        } catch (error) {
          return { bridge: "undefined", status: null, connectDisabled: null, access: error.name };
        }
      };
      // Where the engine blocks the frame, its document stays empty: that is looked for for
      // 30 s (the interface draws in well under a second, several on a loaded machine).
      const deadline = Date.now() + 30_000;
      while (Date.now() < deadline && look().connectDisabled === null && look().access === undefined) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      // Drawn: its start-up asks for the device identity and says what the failure was.
      while (Date.now() < deadline && look().connectDisabled !== null && !look().status?.startsWith("Local workspace is not ready")) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return look();
    });
    t.diagnostic(`the app's page in a frame: ${JSON.stringify(shown)}`);
    assert.equal(shown.bridge, "undefined");
    if (shown.status !== null) {
      assert.deepEqual(shown, {
        bridge: "undefined",
        status: "Local workspace is not ready: The native command bridge is not available",
        connectDisabled: true,
      });
    }
    // The same attack, run inside the frame by the driver (the policy runs no injected script).
    const attacked = await attackInFrame("#own-page");
    await app.execute("document.getElementById('own-page').remove()");
    expectRefusedEverywhere(attacked, "the app's page in a frame");
    assert.equal(fs.existsSync(workspaceRoot), false, "no command ran");
  });

  test("top-level pages that are not the app's files run no command", async () => {
    // An empty page, reached by the driver.
    removeWorkspace();
    await app.navigate("about:blank");
    assert.equal(await app.url(), "about:blank");
    const blank = await app.executeAsync(`const report = arguments[arguments.length - 1];\n${attack}`);
    expectRefusedEverywhere(blank, "about:blank");

    // A page of the app's origin made from a blob by the app's own page. It inherits the
    // policy, so its own inline script does not run; the driver runs the attack in it.
    await openApp();
    removeWorkspace();
    await app.run((html) => {
      const url = URL.createObjectURL(new Blob([html], { type: "text/html" }));
      setTimeout(() => (window.location.href = url), 0);
    }, hostilePage("window.__inlineRan = true; const report = () => {};"));
    // The page itself, loaded: the entry page it leaves was loaded too, and the window's
    // address names the blob as soon as the load starts.
    await waitFor(
      () => app.execute("return /^blob:mirovane:\\/\\/localhost\\//.test(location.href) && document.readyState === 'complete'"),
      { what: "the blob page" },
    );
    assert.equal(await app.execute("return window.__inlineRan ?? false"), false, "the blob page's inline script ran");
    const fromBlob = await app.executeAsync(`const report = arguments[arguments.length - 1];\n${attack}`);
    // Every request was answered, and a command runs before its answer.
    expectRefusedEverywhere(fromBlob, "a blob page");
    assert.equal(fs.existsSync(workspaceRoot), false, "no command ran");

    // Back on the entry page, the interface's start-up commands make the workspace again: the
    // check above would have seen any command.
    await openApp();
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Metadata", "device.json")));
  });
});
