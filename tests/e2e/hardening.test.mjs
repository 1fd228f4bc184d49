// The window against a hostile or broken world: a portal that redirects or signs in without a
// token, a file manager and a keyring that never answer, an open window that is stopped, the
// workspace folder renamed or its whole Documents folder deleted under the window, a Documents
// folder that is a link, names that are not UTF-8 or that hold bidirectional and zero-width
// characters. The real executable on the virtual display through WebKitWebDriver, portal
// stand-ins on loopback, a stuck file manager on the session bus (lib/stuck_file_manager.py),
// the session's own gnome-keyring, and a stand-in default application that records the exact
// bytes of every path it is given. Run inside tests/with-session.sh under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { Driver, appBinary, repoRoot, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, nameOwnerPid, recordingBinary, requireThrowawaySession, startApp } from "./lib/desktop.mjs";
import {
  banners, button, click, field, find, notice, open, refreshButton, removeHome, stopAll, type, waitForBanner, waitForNotice,
} from "./lib/ui.mjs";
import { isAlive } from "./lib/procfs.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const run = promisify(execFile);
const home = makeOwnHome("mirovane-hardening-home-");
const userDocuments = path.join(home, "Documents");
const workspaceRoot = path.join(userDocuments, "Mirovane Offline Workspace");
const documentsDir = path.join(workspaceRoot, "Documents");
const sessionFile = path.join(workspaceRoot, "Metadata", "cloud-session.json");
const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";
const connected = "Mirovane ID connected to this offline workspace";
const redirected = "The cloud portal redirected to another address; nothing was sent there";
const missingText = "The workspace folder is gone. Make it again to go on working here.";
const keyringText = "The desktop keyring is not answering; the account stays as it was until it does.";

// The workspace's "Documents" is a link to a folder outside the home, made before the app
// starts; the names the tests open live there.
const linkedFolder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-linked-documents-")));
const linkedReport = "Linked report.odt";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const notUtf8Name = Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x2e, 0x6f, 0x64, 0x74]); // "caf\xE9.odt"
const overrideName = "Salary review\u202Etdo.pdf";
const zeroWidthName = "Welcome\u200B.odt";
fs.mkdirSync(workspaceRoot, { recursive: true });
fs.symlinkSync(linkedFolder, documentsDir);
for (const name of [linkedReport, overrideName, zeroWidthName]) fs.writeFileSync(path.join(linkedFolder, name), "PK\u0003\u0004");
fs.writeFileSync(Buffer.concat([Buffer.from(`${linkedFolder}/`), notUtf8Name]), "PK\u0003\u0004");

/**
 * The stand-in default application for documents and folders, registered through mimeapps.list
 * in this file's home before the app starts. It appends each path it is given to a log as raw
 * bytes, one a line, so that a name that is not UTF-8 arrives as it is on disk.
 */
function installOpenRecorder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-hardening-opened-"));
  const log = path.join(dir, "opened.bin");
  const script = path.join(dir, "record-open.sh");
  fs.writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`, { mode: 0o755 });
  const types = ["application/vnd.oasis.opendocument.text", "application/pdf", "inode/directory"];
  const applications = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, "mirovane-hardening-recorder.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=Open recorder", `Exec=${script} %f`, `MimeType=${types.join(";")};`, "NoDisplay=true", ""].join("\n"),
  );
  fs.writeFileSync(
    path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    ["[Default Applications]", ...types.map((t) => `${t}=mirovane-hardening-recorder.desktop`), ""].join("\n"),
  );
  /** The paths handed over so far, as Buffers, in order. */
  const opened = () => {
    if (!fs.existsSync(log)) return [];
    const bytes = fs.readFileSync(log);
    const out = [];
    for (let start = 0; start < bytes.length; ) {
      const end = bytes.indexOf(0x0a, start);
      if (end < 0) break; // a line still being written
      out.push(bytes.subarray(start, end));
      start = end + 1;
    }
    return out;
  };
  return {
    dir,
    opened,
    /** The `index`-th path handed over, once it is there (the recorder is a process of its own). */
    nth: (index, what) => waitFor(() => opened()[index], { what: `the recorder to be given ${what}` }),
  };
}

const recorder = installOpenRecorder();

/** A portal stand-in listening on loopback, with every connection and request it gets, as they come. */
async function listeningPortal() {
  const portal = createPortal();
  const connections = [];
  const requests = [];
  portal.server.on("connection", () => connections.push(Date.now()));
  portal.server.on("request", (request) => requests.push(`${request.method} ${request.url}`));
  await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
  return { ...portal, url: `http://127.0.0.1:${portal.server.address().port}`, connections, requests };
}

/** Sets an endpoint's behaviour through the stand-in's own control request. */
async function setBehaviour(portal, setting) {
  const response = await fetch(`${portal.url}/__behaviour`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(setting),
  });
  assert.equal(response.status, 200, await response.text());
}

async function clearBehaviours(portal) {
  await fetch(`${portal.url}/__behaviour`, { method: "DELETE" });
}

/**
 * Types into a field until it holds the text: a redraw of the form between the field's clearing
 * and the keys (the page may still be settling its start) would otherwise leave old text in it.
 */
async function fill(app, caption, text) {
  await waitFor(async () => {
    await type(app, caption, text);
    return (await app.request("GET", `/element/${await find(app, field(caption))}/property/value`)) === text;
  }, { what: `the field ${caption} to hold ${JSON.stringify(text)}` });
}

const bridge = (app, command, args = {}) =>
  app.run((command, args) => window.mirovaneBridge.invoke(command, args), command, args);

const rowNames = (app) => app.execute("return [...document.querySelectorAll('.document-row strong')].map((e) => e.textContent)");
const openButton = (shown) => `//button[@aria-label=${JSON.stringify(`Open ${shown}`)}]`;
const makeAgainButton = "//button[normalize-space(.)='Make it again']";
const makeAgainShown = (app) => app.execute("return document.querySelector('button.make-again') !== null");
const onSignInScreen = (app) => app.execute("return document.querySelector('.login-card') !== null");

/** The process id of the session's Secret Service (gnome-keyring-daemon), from the bus. */
async function keyringPid() {
  const pid = await nameOwnerPid("org.freedesktop.secrets");
  assert.ok(pid > 0, "no process owns org.freedesktop.secrets");
  return pid;
}

/** The app id: the name of the launcher the build generated. */
function appId() {
  const dir = path.join(path.dirname(appBinary()), "data");
  return fs.readdirSync(dir).find((file) => file.endsWith(".desktop")).slice(0, -".desktop".length);
}

// Most steps take well under a second on an idle machine; a shared two-core machine under a
// build has been seen to take several seconds for one. Each limit bounds a hang, not speed.
const limit = { timeout: 90_000 };

describe("the window against a hostile desktop", { timeout: 900_000 }, () => {
  after(async () => {
    await removeHome(home);
    fs.rmSync(linkedFolder, { recursive: true, force: true });
    fs.rmSync(recorder.dir, { recursive: true, force: true });
  });

  describe("one window through every check", { timeout: 720_000 }, () => {
    let portal;
    let elsewhere; // a second stand-in, the target of every redirect
    let driver;
    let app;
    let appProcess;
    let stoppedKeyring; // the keyring's pid while a test holds it stopped

    before(async () => {
      portal = await listeningPortal();
      elsewhere = await listeningPortal();
      // Through a wrapper that records the app's process, so that the app is surely gone
      // before the launches below start theirs.
      appProcess = recordingBinary();
      driver = await Driver.start();
      app = await driver.newSession({ binary: appProcess.binary });
      await app.waitForLoad();
      await app.setTimeouts({ script: 30_000 });
      await waitForNotice(app, signedOutPrompt);
      await fill(app, "Mirovane cloud URL", portal.url);
      await fill(app, "Mirovane ID", demoAccount.email);
      await fill(app, "Password", demoAccount.password);
    });

    after(async () => {
      if (stoppedKeyring && isAlive(stoppedKeyring)) process.kill(stoppedKeyring, "SIGCONT");
      // The token stays in the session's keyring for the files after this one otherwise.
      await bridge(app, "clear_cloud_session").catch(() => {});
      await stopAll({ app, driver, portal });
      await appProcess?.stop();
      if (appProcess) fs.rmSync(path.dirname(appProcess.binary), { recursive: true, force: true });
      if (elsewhere) {
        elsewhere.server.closeAllConnections();
        await new Promise((resolve) => elsewhere.server.close(resolve));
      }
    });

    test("a sign-in that redirects is refused: nothing goes to the redirect's target and nothing is stored", limit, async (t) => {
      // Every redirect status, to another stand-in, and once to the portal's own address.
      const cases = [
        ...[307, 301, 302, 303, 308].map((status) => ({ status, location: `${elsewhere.url}/api/portal/offline/auth/login` })),
        { status: 307, location: `${portal.url}/api/portal/offline/auth/login-followed` },
      ];
      const submitIdle = () => app.execute("return document.querySelector('.login-card button[type=submit]').textContent === 'Connect this device'");
      for (const { status, location } of cases) {
        await setBehaviour(portal, { path: "/offline/auth/login", behaviour: "redirect", status, location });
        const asked = portal.requests.length;
        const redirects = () => portal.answered.filter((line) => line.startsWith(`POST /api/portal/offline/auth/login -> ${status} `)).length;
        const before = redirects();
        await click(app, button("Connect this device"));
        // The attempt is over once the stand-in has sent its redirect and the form is idle again;
        // a followed redirect would have been sent before the page's request settled.
        await waitFor(async () => redirects() > before && (await submitIdle()), { what: `the ${status} redirect's outcome` });
        assert.equal(await notice(app), `Could not sign in: Error: ${redirected}`, `${status} to ${location}`);
        assert.deepEqual(
          portal.requests.slice(asked).filter((r) => !r.startsWith("OPTIONS")),
          ["POST /api/portal/offline/auth/login"],
          `the portal is asked once and nothing follows (${status} to ${location})`,
        );
      }
      t.diagnostic(portal.answered.filter((line) => line.startsWith("POST")).join("; "));
      assert.deepEqual(elsewhere.connections, [], "the other stand-in got no connection");
      assert.deepEqual(elsewhere.requests, []);
      assert.deepEqual(elsewhere.answered, []);
      assert.equal(fs.existsSync(sessionFile), false);
      assert.equal(await bridge(app, "load_cloud_session"), null);
      assert.equal(await onSignInScreen(app), true);
    });

    test("a sign-in answer with an empty token is a failed sign-in, and nothing is stored", limit, async () => {
      const user = { id: demoAccount.userId, email: demoAccount.email, name: demoAccount.name };
      const account = { id: demoAccount.accountId, mirovaneEmail: demoAccount.email };
      await setBehaviour(portal, { path: "/offline/auth/login", behaviour: "answer", body: { offlineToken: "", user, account } });
      await click(app, button("Connect this device"));
      await waitForNotice(app, "Could not sign in: Error: The cloud portal's answer has no usable sign-in token");
      assert.equal(fs.existsSync(sessionFile), false);
      assert.equal(await bridge(app, "load_cloud_session"), null);
      assert.equal(await onSignInScreen(app), true);

      await clearBehaviours(portal);
      await fill(app, "Password", demoAccount.password);
      await click(app, button("Connect this device"));
      await waitForNotice(app, connected);
    });

    test("a status refresh that redirects changes nothing stored and sends nothing elsewhere", limit, async () => {
      const storedFile = fs.readFileSync(sessionFile);
      const storedSession = await bridge(app, "load_cloud_session");
      assert.equal(storedSession.user.email, demoAccount.email);
      await setBehaviour(portal, {
        path: "/offline/status",
        behaviour: "redirect",
        status: 302,
        location: `${elsewhere.url}/api/portal/offline/status`,
      });
      await click(app, refreshButton);
      await waitForNotice(app, `Could not refresh workspace: Error: ${redirected}`);
      assert.deepEqual(elsewhere.connections, [], "the other stand-in got no connection");
      assert.deepEqual(elsewhere.requests, []);
      assert.ok(fs.readFileSync(sessionFile).equals(storedFile), "the stored session file is unchanged");
      assert.deepEqual(await bridge(app, "load_cloud_session"), storedSession);
      assert.equal(await onSignInScreen(app), false);
      await clearBehaviours(portal);
    });

    test("a workspace Documents that is a link to another folder: its files are listed and open", limit, async () => {
      await open(app, "Files");
      await waitFor(async () => (await rowNames(app)).includes(linkedReport), { what: "the linked folder's file" });
      const before = recorder.opened().length;
      await click(app, openButton(linkedReport));
      await waitForNotice(app, `Opened ${linkedReport}`);
      // The file handed over is the one the link leads to.
      const given = await recorder.nth(before, linkedReport);
      assert.equal(given.toString(), path.join(linkedFolder, linkedReport));
    });

    test("a name that is not UTF-8 is listed as Untitled and opens with its real bytes", limit, async () => {
      await open(app, "Files");
      await waitFor(async () => (await rowNames(app)).includes("Untitled"), { what: "the row of the name that is not UTF-8" });
      const before = recorder.opened().length;
      await click(app, openButton("Untitled"));
      await waitForNotice(app, "Opened Untitled");
      const given = await recorder.nth(before, "the name that is not UTF-8");
      const expected = Buffer.concat([Buffer.from(`${linkedFolder}/`), notUtf8Name]);
      assert.ok(given.equals(expected), `given ${JSON.stringify(given.toString("latin1"))}, expected ${JSON.stringify(expected.toString("latin1"))}`);
    });

    test("names cannot pretend: override and zero-width characters show as marks, never raw", limit, async () => {
      await open(app, "Files");
      const cases = [
        { name: overrideName, shown: "Salary review[U+202E]tdo.pdf", mark: "RIGHT-TO-LEFT OVERRIDE" },
        { name: zeroWidthName, shown: "Welcome[U+200B].odt", mark: "ZERO WIDTH SPACE" },
      ];
      await waitFor(async () => {
        const names = await rowNames(app);
        return cases.every(({ shown }) => names.includes(shown));
      }, { what: "the rows with marks" });
      const raw = await app.execute(`
        const text = document.body.innerText + document.body.textContent +
          [...document.querySelectorAll('[aria-label], [title]')].map((e) => (e.getAttribute('aria-label') ?? '') + (e.getAttribute('title') ?? '')).join('');
        return ['\\u202E', '\\u200B'].filter((c) => text.includes(c));`);
      assert.deepEqual(raw, [], "no raw control character anywhere on the page");
      for (const { name, shown, mark } of cases) {
        const titles = await app.execute(
          `return [...document.querySelectorAll('.document-row')].filter((r) => r.querySelector('strong').textContent === arguments[0])
             .flatMap((r) => [...r.querySelectorAll('.control-mark')].map((m) => m.title))`,
          [shown],
        );
        assert.deepEqual(titles, [mark]);
        const before = recorder.opened().length;
        await click(app, openButton(shown));
        await waitForNotice(app, `Opened ${shown}`);
        const given = await recorder.nth(before, shown);
        assert.ok(given.equals(Buffer.from(path.join(linkedFolder, name))), `given ${JSON.stringify(given.toString())}`);
      }
      assert.equal((await notice(app)).includes("\u200B"), false);
    });

    test("a file manager that never answers holds nothing: commands and frames go on, then the folder opens", { timeout: 120_000 }, async () => {
      const fileManager = spawn("/usr/bin/python3", [path.join(repoRoot, "tests/e2e/lib/stuck_file_manager.py")], {
        stdio: ["pipe", "pipe", "inherit"],
      });
      try {
        let output = "";
        fileManager.stdout.on("data", (chunk) => (output += chunk));
        await waitFor(() => output.includes("ready"), { what: "the stuck file manager on the bus" });
        await open(app, "Files");
        const before = recorder.opened().length;
        await click(app, button("Show in file manager"));
        const realRoot = fs.realpathSync(workspaceRoot);
        const rootUri = `file://${realRoot.split("/").map(encodeURIComponent).join("/")}`;
        await waitFor(() => output.includes(`held ShowFolders ${rootUri}\n`), { what: `the file manager to hold a call for ${rootUri}: ${output}` });

        // While the call is held: another command answers and the page draws frames.
        const answered = await app.run(async () => {
          const identity = await window.mirovaneBridge.invoke("get_device_identity", {});
          let frames = 0;
          await new Promise((resolve) => {
            const tick = () => (++frames === 3 ? resolve() : requestAnimationFrame(tick));
            requestAnimationFrame(tick);
          });
          return { deviceId: identity.deviceId, frames };
        });
        assert.equal(typeof answered.deviceId, "string");
        assert.equal(answered.frames, 3);
        // The folder opens only when the app stops waiting for the file manager, 8 seconds after
        // its call: a window that answers the command and three frames well before that was not
        // held by the call (these take under a second even on a loaded machine).
        assert.equal(recorder.opened().length, before, "the command answered before the app gave up on the file manager");

        // Then the app gives up on the file manager and the default folder handler opens it.
        await waitForNotice(app, "Showing the workspace folder in the file manager", 60_000);
        const given = await waitFor(() => recorder.opened()[before], { timeout: 60_000, what: "the folder handler" });
        assert.equal(given.toString(), realRoot);
        assert.ok(output.split("\n").filter((line) => line.startsWith("held")).length === 1, output);
      } finally {
        fileManager.stdin.end();
        fileManager.kill();
      }
    });

    test("a stopped keyring: a new file still shows without a click, the page says so, commands answer", limit, async () => {
      await open(app, "Files");
      const pid = await keyringPid();
      process.kill(pid, "SIGSTOP");
      stoppedKeyring = pid;
      try {
        fs.writeFileSync(path.join(linkedFolder, "Written while the keyring sleeps.odt"), "PK\u0003\u0004");
        await waitFor(async () => (await rowNames(app)).includes("Written while the keyring sleeps.odt"), { what: "the new row" });
        // A condition that lasts: a banner of its own, which a later result does not replace.
        await waitForBanner(app, keyringText);
        // A result told meanwhile takes the notice, not the banner's place. (The row is scrolled
        // to first: rows out of view are not laid out, and the driver cannot press their buttons.)
        await app.execute("arguments[0].scrollIntoView({ block: 'center' })", [{ [ELEMENT]: await find(app, openButton(linkedReport)) }]);
        await click(app, openButton(linkedReport));
        await waitForNotice(app, `Opened ${linkedReport}`);
        assert.ok((await banners(app)).includes(keyringText), "the banner stays after a later result");
        const identity = await bridge(app, "get_device_identity");
        assert.equal(typeof identity.deviceId, "string");
        // The session in use stays: the window is still signed in.
        assert.equal(await onSignInScreen(app), false);
        assert.equal(await app.execute("return document.querySelector('.account-pill').textContent"), demoAccount.email);
      } finally {
        process.kill(pid, "SIGCONT");
        stoppedKeyring = undefined;
      }
      // Once it answers, a snapshot that carries the session (its token read) takes the banner
      // away. A lookup it left unanswered may still be ending, so the refresh is asked again
      // until one carries it.
      await waitFor(
        async () => {
          if (!(await banners(app)).includes(keyringText)) return true;
          if (!(await app.execute(`return document.evaluate("${refreshButton}", document, null, 9, null).singleNodeValue.disabled`))) {
            await click(app, refreshButton);
          }
          return false;
        },
        { timeout: 120_000, interval: 500, what: "the keyring's banner gone once it answers" },
      );
    });

    test("a stopped keyring does not hold the window while a session is saved", { timeout: 180_000 }, async () => {
      // The page saves the session after every sign-in and status refresh; the test sends the
      // same command with the session in use, then another command behind it. Commands are
      // taken in the order they are sent: a window held by the save answers the second only
      // after the first has given up, and one that is not answers it while the save waits.
      // A lookup of the earlier test may still be finishing: until it has, a new one gives up at once.
      const session = await waitFor(() => bridge(app, "load_cloud_session").then((s) => s ?? undefined), {
        what: "the keyring to answer a lookup again",
      });
      assert.equal(session.user.email, demoAccount.email);
      await app.setTimeouts({ script: 150_000 }); // a held window answers after D-Bus's own limit
      const pid = await keyringPid();
      process.kill(pid, "SIGSTOP");
      stoppedKeyring = pid;
      let order;
      try {
        order = await app.run(async (session) => {
          const order = [];
          window.__save = window.mirovaneBridge.invoke("save_cloud_session", { session }).then(
            () => order.push("save answered"),
            (error) => order.push(`save failed: ${error}`),
          );
          await window.mirovaneBridge.invoke("get_device_identity", {});
          order.push("identity answered");
          return order;
        }, session);
      } finally {
        process.kill(pid, "SIGCONT");
        stoppedKeyring = undefined;
      }
      // Once the keyring answers again, the save ends either way; the session is as it was.
      await app.run(() => window.__save);
      await app.setTimeouts({ script: 30_000 });
      assert.deepEqual(order, ["identity answered"], "the second command answered while the save waited for the keyring");
    });

    test("a workspace folder renamed away is told, not made again, and followed when it comes back", limit, async () => {
      await open(app, "Files");
      await app.execute(`window.__shellEvents = [];
        for (const name of ['mirovane:workspace-changed', 'mirovane:workspace-missing'])
          addEventListener(name, () => window.__shellEvents.push(name));`);
      const away = path.join(userDocuments, "Mirovane Offline Workspace (moved)");
      fs.renameSync(workspaceRoot, away);
      await waitForBanner(app, missingText);
      await find(app, makeAgainButton);
      assert.equal(fs.existsSync(workspaceRoot), false, "not made again when the notice appears");

      // Other programs go on changing the Documents folder that holds it (the app watches that
      // folder for the root's name coming back, and sets these changes aside).
      fs.writeFileSync(path.join(userDocuments, "Shopping list.txt"), "milk\n");
      fs.mkdirSync(path.join(userDocuments, "Holiday photos"));
      fs.writeFileSync(path.join(away, "Documents", "Written in the moved folder.odt"), "PK\u0003\u0004");
      // Still missing: the page holds its notice and button, took no snapshot (which would end
      // the state), and the folder is not there.
      assert.ok((await banners(app)).includes(missingText));
      assert.equal(await makeAgainShown(app), true);
      assert.deepEqual(await app.execute("return window.__shellEvents"), ["mirovane:workspace-missing"]);
      assert.equal(fs.existsSync(workspaceRoot), false, "not made again after a change beside it");

      // Renamed back. The app reads the changes above from the same queue before this one. A
      // folder the app had made at the root's path meanwhile would be in the way: the rename
      // would fail (the tree it makes is never empty).
      fs.renameSync(away, workspaceRoot);
      await waitFor(async () => !(await banners(app)).includes(missingText), { what: "the banner gone with the folder back" });
      assert.equal(await makeAgainShown(app), false);
      await waitFor(async () => (await rowNames(app)).includes("Written in the moved folder.odt"), { what: "the rows of the folder back" });
      assert.deepEqual(await app.execute("return window.__shellEvents.filter((e) => e === 'mirovane:workspace-missing')"), [
        "mirovane:workspace-missing",
      ]);

      // And it is watched again: a new file shows without a click.
      fs.writeFileSync(path.join(documentsDir, "After the return.odt"), "PK\u0003\u0004");
      await waitFor(async () => (await rowNames(app)).includes("After the return.odt"), { what: "a new file after the return" });
    });

    test("the whole Documents folder deleted: told, made again on request, and followed after", limit, async () => {
      await open(app, "Files");
      fs.rmSync(userDocuments, { recursive: true, force: true });
      await waitForBanner(app, missingText);
      assert.equal(fs.existsSync(userDocuments), false, "the app does not make it by itself");
      await click(app, makeAgainButton);
      await waitForNotice(app, "Workspace folder made again");
      assert.equal(await makeAgainShown(app), false);
      assert.equal(fs.lstatSync(documentsDir).isDirectory(), true);

      const source = path.join(home, "Copied after.odt");
      fs.writeFileSync(source, "PK\u0003\u0004 copied");
      fs.copyFileSync(source, path.join(documentsDir, "Copied after.odt"));
      await waitFor(async () => (await rowNames(app)).includes("Copied after.odt"), { what: "the copied file in the new folder" });
      assert.equal(await notice(app), "Workspace folder made again");
    });
  });

  describe("a second launch while the open window is stopped", { timeout: 120_000 }, () => {
    let first;

    after(async () => {
      if (first && first.child.exitCode === null && first.child.signalCode === null) {
        process.kill(first.child.pid, "SIGCONT");
        await first.stop();
      }
    });

    test("ends within seconds with status 101 and one line saying the window does not answer", limit, async (t) => {
      first = startApp([]);
      // Its window, mapped and told from any other by the process id GTK puts on it (GTK's
      // hidden leader window carries the title and the id from the start, before the app has
      // claimed its id on the bus), and the app id held on the bus by that process.
      await waitFor(async () => {
        if (first.child.exitCode !== null) throw new Error(`the first app ended: ${JSON.stringify(first.output())}`);
        const { stdout } = await run("xwininfo", ["-root", "-children"]);
        for (const [, id] of stdout.matchAll(/^\s*(0x[0-9a-f]+) "Mirovane Offline Workspace"/gm)) {
          const [{ stdout: info }, { stdout: pid }] = await Promise.all([run("xwininfo", ["-id", id]), run("xprop", ["-id", id, "_NET_WM_PID"])]);
          if (/Map State: IsViewable/.test(info) && pid.trim() === `_NET_WM_PID(CARDINAL) = ${first.child.pid}`) return true;
        }
        return false;
      }, { what: "the first app's window" });
      assert.equal(await nameOwnerPid(appId()), first.child.pid, "the open window's process holds the app id");
      process.kill(first.child.pid, "SIGSTOP");

      const started = Date.now();
      const second = startApp([]);
      // It gives up on the stopped window after one call of 3 seconds; 20 seconds
      // leaves room for a slow start on a loaded machine, and ends long before D-Bus's own
      // 25-second limit that a launch without that check would wait for.
      const result = await Promise.race([
        second.exited,
        new Promise((resolve) => setTimeout(() => resolve("still running"), 20_000)),
      ]);
      if (result === "still running") await second.stop();
      assert.notEqual(result, "still running", "the second launch ended within 20 seconds");
      const lines = result.stderr.split("\n").filter(Boolean);
      assert.deepEqual({ code: result.code, lines: lines.length, stdout: result.stdout }, { code: 101, lines: 1, stdout: "" }, result.stderr);
      assert.equal(lines[0], "mirovane-offline-workspace: the open window does not answer (it may be stopped or busy); close it or try again later");
      t.diagnostic(`the second launch ended after ${Date.now() - started} ms`);
    });
  });
});
