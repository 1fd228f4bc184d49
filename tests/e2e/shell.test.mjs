// The desktop shell end to end: the real executable on a virtual display, driven through
// WebKitWebDriver. Run inside tests/with-session.sh under xvfb-run (scripts/test.sh does).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { Driver, Keys, appBinary, waitFor } from "./lib/webdriver.mjs";
import { webProcessesOf } from "./lib/procfs.mjs";
import {
  findWindow,
  installLinkRecorder,
  recordingBinary,
  requireThrowawaySession,
  startApp,
  windowFacts,
} from "./lib/desktop.mjs";

requireThrowawaySession();

const TITLE = "Mirovane Offline Workspace";
const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; " +
  "connect-src 'self' http: https:; object-src 'none'; base-uri 'none'; form-action 'none'; " +
  "frame-ancestors 'none'";
const workspaceRoot = path.join(os.homedir(), "Documents", "Mirovane Offline Workspace");

// The folder the file table was generated from, as the build recorded it.
function embeddedDir() {
  const record = path.join(path.dirname(appBinary()), "embedded-interface-dir.txt");
  return fs.readFileSync(record, "utf8").trim();
}

// A loopback HTTP server that records every request and answers with CORS allowed.
async function startRecordingServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push({ url: request.url, origin: request.headers.origin });
    response.writeHead(200, {
      "content-type": request.url.startsWith("/data") ? "application/json" : "text/html",
      "access-control-allow-origin": "*",
    });
    response.end(request.url.startsWith("/data") ? JSON.stringify({ served: true }) : "<p>foreign page</p>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

const session_record = {
  baseUrl: "https://portal.mirovane.example",
  offlineToken: "token-\u00e9\u2713",
  user: { email: "zo\u00eb@mirovane.example", name: "Zo\u00eb \u017bak" },
  account: { mirovaneEmail: "zoe@mirovane.example", plan: "team" },
  device: { deviceId: "mow-1" },
  mailAccounts: [{ address: "zoe@mirovane.example", provider: "mirovane" }],
  services: { mail: true },
  savedAt: 1700000000,
};

describe("the app under automation", () => {
  let driver;
  let app;
  let links;

  let recorder;

  before(async () => {
    links = installLinkRecorder();
    // The app's exit status is recorded: the last test closes its window.
    recorder = recordingBinary();
    driver = await Driver.start({ composited: true });
    app = await driver.newSession({ binary: recorder.binary });
    await app.waitForLoad();
    await app.setTimeouts({ script: 20_000 });
  });

  after(async () => {
    await app?.delete();
    await driver?.stop();
    await recorder?.stop();
    if (recorder) fs.rmSync(path.dirname(recorder.binary), { recursive: true, force: true });
  });

  test("the window has its title, size, minimum size, role and icon", async () => {
    const id = await waitFor(() => findWindow(TITLE), { what: "the app's window" });
    const facts = await windowFacts(id);
    assert.equal(facts.title, TITLE);
    assert.equal(facts.width, 1280);
    assert.equal(facts.height, 820);
    assert.equal(facts.minWidth, 980);
    assert.equal(facts.minHeight, 680);
    assert.equal(facts.role, "main");
    assert.deepEqual(facts.icons, ["32x32"]);
    assert.deepEqual(await app.windowRect(), { x: 0, y: 0, width: 1280, height: 820 });
  });

  test("the entry page and its files load from the table", async () => {
    assert.equal(await app.url(), "mirovane://localhost/index.html");
    assert.equal(await app.title(), TITLE);
    const dir = embeddedDir();
    const page = fs.readFileSync(path.join(dir, "index.html"), "utf8");
    const script = page.match(/<script[^>]*type="module"[^>]*src="([^"]+)"/)[1];
    const style = page.match(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/)[1];
    assert.match(script, /^\/assets\/index-[\w-]+\.js$/);
    assert.match(style, /^\/assets\/index-[\w-]+\.css$/);

    const seen = await app.run(
      async (script, style) => {
        const get = async (url) => {
          const response = await fetch(url);
          return {
            status: response.status,
            type: response.headers.get("content-type"),
            csp: response.headers.get("content-security-policy"),
            text: await response.text(),
          };
        };
        const sheet = [...document.styleSheets].find((s) => s.href && s.href.endsWith(style));
        // The module that the page loaded with crossorigin; a failure is reported after the
        // page itself has been compared with the folder the table was made from.
        const imported = await import(script).then(() => "loaded", (error) => String(error));
        return {
          imported,
          served: document.querySelector('script[type="module"]')?.getAttribute("src"),
          page: await get("/index.html"),
          script: await get(script),
          style: await get(style),
          icon: await get("/mirovane-mark.svg"),
          root: await get("/"),
          unknownView: await get("/settings"),
          unknownScript: await get("/assets/index-Missing0.js"),
          indexStep: await get("/index"),
          scriptSlash: await get(script + "/"),
          escapedIcon: await get("/mirovane%2Dmark.svg"),
          sheetRules: sheet ? sheet.cssRules.length : -1,
          iconLink: document.querySelector('link[rel="icon"]').href,
        };
      },
      script,
      style,
    );
    const file = (name) => fs.readFileSync(path.join(dir, name), "utf8");
    const expect = (answer, text, type) => {
      assert.equal(answer.status, 200);
      assert.equal(answer.type, type);
      // Pages carry the content-security policy; the files they load need none.
      assert.equal(answer.csp, type === "text/html" ? CONTENT_SECURITY_POLICY : null);
      assert.equal(answer.text, text);
    };
    // First the page: one that differs from the folder's means the table was made from
    // another build of the interface, and the names below would not be the app's.
    assert.equal(seen.served, script, `the app's page loads ${seen.served}; ${path.join(dir, "index.html")} names ${script}`);
    expect(seen.page, page, "text/html");
    assert.equal(seen.imported, "loaded");
    expect(seen.script, file(script.slice(1)), "text/javascript");
    expect(seen.style, file(style.slice(1)), "text/css");
    expect(seen.icon, file("mirovane-mark.svg"), "image/svg+xml");
    expect(seen.root, page, "text/html");
    expect(seen.unknownView, page, "text/html");
    expect(seen.unknownScript, page, "text/html");
    expect(seen.indexStep, page, "text/html");
    expect(seen.scriptSlash, file(script.slice(1)), "text/javascript");
    expect(seen.escapedIcon, file("mirovane-mark.svg"), "image/svg+xml");
    assert.ok(seen.sheetRules > 0, "the style sheet loaded with CORS and has rules");
    assert.equal(seen.iconLink, "mirovane://localhost/mirovane-mark.svg");
  });

  test("the window shows the page (a screenshot of 1280 x 820)", async () => {
    const png = await app.screenshot();
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.equal(png.readUInt32BE(16), 1280);
    assert.equal(png.readUInt32BE(20), 820);
  });

  test("every command resolves with its result through the bridge", async () => {
    const results = await app.run(async (session) => {
      const invoke = window.mirovaneBridge.invoke;
      const out = {};
      out.identity = await invoke("get_device_identity", {});
      out.identityKeys = Object.keys(out.identity);
      out.initialized = await invoke("initialize_workspace", {});
      out.snapshotKeys = Object.keys(await invoke("get_workspace_snapshot", {}));
      out.document = await invoke("create_office_document", { kind: "spreadsheet", title: "Budget \u00fc 2026" });
      out.job = await invoke("queue_outbox_message", { to: "team@mirovane.example", subject: "Hello", body: "Hi" });
      out.loadedBefore = await invoke("load_cloud_session", { unknown: true });
      out.saved = await invoke("save_cloud_session", { session });
      out.savedKeys = Object.keys(out.saved);
      out.loaded = await invoke("load_cloud_session", {});
      out.cleared = await invoke("clear_cloud_session", {});
      out.loadedAfter = await invoke("load_cloud_session", {});
      out.bytesForNoArgs = Object.keys(await invoke("get_device_identity", new Uint8Array([1, 2])));
      return out;
    }, session_record);
    assert.deepEqual(results.identityKeys, ["deviceId", "deviceName", "devicePublicKey"]);
    assert.match(results.identity.deviceId, /^mow-/);
    assert.equal(results.initialized.root_dir, workspaceRoot);
    assert.deepEqual(results.snapshotKeys.slice(0, 6), ["root_dir", "folders", "documents", "mailboxes", "sync_queue", "status"]);
    assert.match(results.document.name, /^Budget - 2026\.ods$/);
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Documents", results.document.name)));
    assert.equal(results.job.kind, "mail_send");
    assert.equal(results.job.state, "queued");
    assert.equal(results.loadedBefore, null);
    // The stored session is the one given, stamped with the time it was saved.
    const { savedAt, ...saved } = results.saved;
    const { savedAt: _, ...given } = session_record;
    assert.deepEqual(saved, given);
    assert.ok(Math.abs(savedAt - Date.now() / 1000) < 60, `savedAt ${savedAt}`);
    assert.deepEqual(results.savedKeys, Object.keys(session_record));
    assert.deepEqual(results.loaded, results.saved);
    assert.equal(results.cleared, null);
    assert.equal(results.loadedAfter, null);
    assert.deepEqual(results.bytesForNoArgs, ["deviceId", "deviceName", "devicePublicKey"]);
  });

  test("every command rejects with its error text as a plain string", async () => {
    // A file where the workspace folder should be makes every command body fail.
    const aside = `${workspaceRoot}.aside`;
    fs.renameSync(workspaceRoot, aside);
    fs.writeFileSync(workspaceRoot, "not a folder");
    let failures;
    try {
      failures = await app.run(async (session) => {
        const invoke = window.mirovaneBridge.invoke;
        const calls = [
          ["initialize_workspace", {}],
          ["get_workspace_snapshot", {}],
          ["create_office_document", { kind: "document", title: "Notes" }],
          ["queue_outbox_message", { to: "team@mirovane.example", subject: "S", body: "B" }],
          ["get_device_identity", {}],
          ["load_cloud_session", {}],
          ["save_cloud_session", { session }],
          ["clear_cloud_session", {}],
        ];
        const out = {};
        for (const [name, args] of calls) {
          try {
            out[name] = { resolved: await invoke(name, args) };
          } catch (error) {
            out[name] = { type: typeof error, text: error };
          }
        }
        return out;
      }, session_record);
    } finally {
      fs.rmSync(workspaceRoot);
      fs.renameSync(aside, workspaceRoot);
    }
    assert.equal(Object.keys(failures).length, 8);
    for (const [name, failure] of Object.entries(failures)) {
      assert.equal(failure.type, "string", `${name} rejects with a string`);
      assert.match(failure.text, /^[A-Z][\w ]+ \(os error \d+\)$/, `${name}: ${failure.text}`);
    }
  });

  test("argument errors, raw bytes and unknown names give the bridge's texts", async () => {
    const texts = await app.run(async () => {
      const invoke = window.mirovaneBridge.invoke;
      const failure = async (name, args) => {
        try {
          return { resolved: await invoke(name, args) };
        } catch (error) {
          return typeof error === "string" ? error : { notAString: String(error) };
        }
      };
      return [
        await failure("create_office_document", {}),
        await failure("create_office_document", { kind: "document" }),
        await failure("create_office_document", { kind: "document", title: 5 }),
        await failure("queue_outbox_message", { subject: "only" }),
        await failure("save_cloud_session", { session: "x" }),
        await failure("save_cloud_session", []),
        await failure("create_office_document", new Uint8Array([1, 2, 3])),
        await failure("queue_outbox_message", new ArrayBuffer(4)),
        await failure("get_device_identityx", {}),
        await failure("Get_Device_Identity", {}),
        await failure("gr\u00fc\u00dfe_\u2713", {}),
        await failure("", {}),
      ];
    });
    assert.deepEqual(texts, [
      "invalid args `kind` for command `create_office_document`: command create_office_document missing required key kind",
      "invalid args `title` for command `create_office_document`: command create_office_document missing required key title",
      "invalid args `title` for command `create_office_document`: invalid type: integer `5`, expected a string",
      "invalid args `to` for command `queue_outbox_message`: command queue_outbox_message missing required key to",
      'invalid args `session` for command `save_cloud_session`: invalid type: string "x", expected struct CloudSession',
      "invalid args `session` for command `save_cloud_session`: command save_cloud_session missing required key session",
      "invalid args `kind` for command `create_office_document`: command create_office_document expected a value for key kind but the IPC call used a bytes payload",
      "invalid args `to` for command `queue_outbox_message`: command queue_outbox_message expected a value for key to but the IPC call used a bytes payload",
      "Command get_device_identityx not found",
      "Command Get_Device_Identity not found",
      "Command gr\u00fc\u00dfe_\u2713 not found",
      "Command  not found",
    ]);
  });

  test("frames get no bridge: neither the app's own subframes nor a frame of another origin", async (t) => {
    const seen = await app.run(async () => {
      const frame = (attributes) =>
        new Promise((resolve) => {
          const element = document.createElement("iframe");
          Object.assign(element, attributes);
          element.addEventListener("load", () => resolve(element), { once: true });
          document.body.append(element);
        });
      const own = await frame({ srcdoc: "<p>own</p>" });
      const ownHasBridge = "mirovaneBridge" in own.contentWindow;
      own.remove();

      // A sandboxed frame has an opaque origin: it can see WebKit's handler but not the token.
      await frame({ sandbox: "allow-scripts", srcdoc: "<p>sandboxed</p>", id: "sandboxed" });
      return { ownHasBridge, topHasBridge: typeof window.mirovaneBridge.invoke };
    });
    // The pages' policy runs no inline script in the frame: the driver runs the probe there.
    const frameElement = await app.findElement("#sandboxed");
    await app.request("POST", "/frame", { id: { "element-6066-11e4-a52e-4f735466cecf": frameElement } });
    try {
      seen.fromSandbox = await app.executeAsync(`const report = arguments[arguments.length - 1];
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirovane;
        const hasBridge = "mirovaneBridge" in window;
        if (!handler) report({ hasBridge, handler: false });
        else handler.postMessage(JSON.stringify({ token: "guess", command: "get_device_identity", args: {} }))
          .then((reply) => report({ hasBridge, handler: true, reply }), (error) => report({ hasBridge, handler: true, error: String(error) }));`);
    } finally {
      await app.request("POST", "/frame/parent", {});
    }
    await app.execute("document.getElementById('sandboxed').remove()");
    assert.equal(seen.topHasBridge, "function");
    assert.equal(seen.ownHasBridge, false);
    assert.equal(seen.fromSandbox.hasBridge, false);
    t.diagnostic(`WebKit handler visible in an opaque-origin frame: ${seen.fromSandbox.handler}`);
    if (seen.fromSandbox.handler) {
      assert.deepEqual(JSON.parse(seen.fromSandbox.reply), {
        err: "the command bridge only answers the app's own pages",
      });
    }
  });

  test("the page cannot leave the app's origin, but may fetch a loopback service", async () => {
    const server = await startRecordingServer();
    try {
      const result = await app.run(async (base) => {
        const response = await fetch(`${base}/data`);
        const data = await response.json();
        // A subframe and the main frame both try to load the foreign page. The frame is
        // refused by the pages' policy, which reports it.
        const refused = new Promise((resolve) =>
          document.addEventListener("securitypolicyviolation", (event) => event.effectiveDirective === "frame-src" && resolve()),
        );
        const element = document.createElement("iframe");
        element.src = `${base}/frame`;
        document.body.append(element);
        const link = document.createElement("a");
        link.href = `${base}/link`;
        document.body.append(link);
        link.click();
        window.location.href = `${base}/main`;
        await refused;
        element.remove();
        link.remove();
        return { data, href: window.location.href };
      }, server.base);
      assert.deepEqual(result.data, { served: true });
      // The main frame's two navigations are the app's to refuse. A link it lets through to
      // the desktop, clicked after them, is decided after them: once it is there, they were
      // decided, and the next command to the page waits for a navigation that had started.
      const sentinel = "https://mirovane.example/after-the-foreign-navigations";
      await app.run((href) => {
        const a = document.createElement("a");
        Object.assign(a, { id: "sentinel", href, target: "_blank", textContent: "sentinel" });
        a.style.cssText = "position:fixed;left:40px;top:40px;z-index:99999;padding:12px;background:#fff";
        document.body.append(a);
      }, sentinel);
      await app.click(await app.findElement("#sentinel"));
      await links.through(sentinel);
      await app.execute("document.getElementById('sentinel').remove()");
      assert.equal(result.href, "mirovane://localhost/index.html");
      assert.deepEqual(server.requests, [{ url: "/data", origin: "mirovane://localhost" }]);
      assert.equal(await app.url(), "mirovane://localhost/index.html");
      assert.equal(await app.run(() => typeof window.mirovaneBridge.invoke), "function");
    } finally {
      await server.close();
    }
  });

  test("links go to the desktop's handler only by the opener rules", async () => {
    const anchor = async (id, href, target) => {
      await app.run(
        (id, href, target) => {
          const a = document.createElement("a");
          a.id = id;
          a.href = href;
          if (target) a.target = target;
          a.textContent = id;
          a.style.cssText = "position:fixed;left:40px;top:40px;z-index:99999;padding:12px;background:#fff";
          document.body.append(a);
        },
        id,
        href,
        target,
      );
      return app.findElement(`#${id}`);
    };
    const remove = (id) => app.run((id) => document.getElementById(id).remove(), id);
    // What other tests had opened before this one.
    const earlier = links.opened().length;
    // Each case is a real click (or key press) on a fresh link; "opens" says whether the
    // desktop handler receives the address.
    const cases = [
      { href: "https://mirovane.example/blank", target: "_blank", opens: true },
      { href: "https://mirovane.example/plain", opens: false },
      { href: "https://mirovane.example/ctrl", keys: [Keys.control], opens: true },
      { href: "http://mirovane.example/shift", keys: [Keys.shift], opens: true },
      { href: "mailto:team@mirovane.example", target: "_blank", opens: true },
      { href: "tel:+15550100", keys: [Keys.control], opens: true },
      { href: "https://mirovane.example/keyboard", target: "_blank", enter: true, opens: true },
      { href: "https://mirovane.example/alt", target: "_blank", keys: [Keys.alt], opens: false },
      { href: "https://mirovane.example/meta", keys: [Keys.control, Keys.meta], opens: false },
      { href: "ftp://mirovane.example/file", target: "_blank", opens: false },
      { href: "mirovane://localhost/other.html", target: "_blank", opens: false },
    ];
    const expected = [];
    for (const [index, item] of cases.entries()) {
      const id = `link${index}`;
      const element = await anchor(id, item.href, item.target);
      if (item.enter) {
        await app.run((id) => document.getElementById(id).focus(), id);
        await app.sendKeys(element, Keys.enter);
      } else {
        await app.clickWithKeys(element, item.keys ?? []);
      }
      if (item.opens) expected.push(item.href);
      await remove(id);
    }
    // A window opened by script opens nothing either.
    const popup = await app.run(() => window.open("https://mirovane.example/popup"));
    // A last plain case: links are handed on in the order they are decided, so once it has
    // arrived and no launch is left running, anything let through above has arrived too.
    await app.click(await anchor("last", "https://mirovane.example/last", "_blank"));
    expected.push("https://mirovane.example/last");
    assert.deepEqual((await links.through("https://mirovane.example/last")).slice(earlier), expected);
    assert.equal(popup, null);
    assert.equal(await app.url(), "mirovane://localhost/index.html");
    await remove("last");
  });

  // Last: it ends the app.
  test("closing the window ends the app with status 0", async () => {
    await app.closeWindow();
    assert.equal(await recorder.status(), "0");
  });
});

describe("starting and ending", () => {
  test("without a display the app exits with 101 and one line on standard error", async () => {
    const app = startApp([], { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
    const { code, stderr } = await app.exited;
    assert.equal(code, 101);
    assert.equal(stderr, "error while running the application: cannot open display: \n");
  });

  test("automation is accepted only with --automation", async () => {
    const recorder = recordingBinary();
    const driver = await Driver.start();
    try {
      // Without the option the app opens but never accepts the driver's session. With it, the
      // session is accepted by the time the app has its web view; the driver is let wait 10 s
      // more, counted from then so that a slow start cannot pass for a refusal, and ten times
      // what a loaded two-core machine has been seen to need.
      const giveUp = new AbortController();
      const refused = driver
        .newSession({ binary: recorder.binary, automation: false, signal: giveUp.signal, timeout: 10 * 60_000 })
        .then(() => ({ accepted: true }), (error) => ({ error }));
      const appPid = await recorder.pid();
      await waitFor(() => webProcessesOf(appPid).length > 0, { what: "the app's web process" });
      const timer = setTimeout(() => giveUp.abort(), 10_000);
      const outcome = await refused;
      clearTimeout(timer);
      assert.equal(outcome.error?.name, "AbortError", `the session: ${outcome.accepted ? "accepted" : outcome.error}`);
      assert.ok(giveUp.signal.aborted, "the request ended before the driver gave up");
    } finally {
      await driver.stop();
      await recorder.stop();
    }
  });
});
