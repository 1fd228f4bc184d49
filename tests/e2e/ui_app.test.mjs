// The interface end to end: the real executable driven through WebKitWebDriver, the real
// keyring of the throwaway session, and the portal stand-in of tools/portal on the loopback
// address. Run inside tests/with-session.sh under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Driver, appBinary, waitFor } from "./lib/webdriver.mjs";
import { requireThrowawaySession, makeOwnHome } from "./lib/desktop.mjs";
import {
  button,
  click,
  field,
  find,
  notice,
  open,
  removeHome,
  stopAll,
  toast,
  type,
  waitForNotice,
} from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const run = promisify(execFile);

// A home of this file's own, so that other end-to-end files running in the same session
// cannot share its workspace. The keyring is the session's.
const home = makeOwnHome("mirovane-ui-home-");

const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");
const sessionFile = path.join(workspaceRoot, "Metadata", "cloud-session.json");
const screenshotDir = path.join(path.dirname(appBinary()), "e2e-screenshots");
fs.mkdirSync(screenshotDir, { recursive: true });

const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";

/** The bearer token the app keeps in the Secret Service, or "" when there is none. */
async function keyringToken() {
  try {
    const { stdout } = await run("secret-tool", [
      "lookup", "application", "mirovane-offline-workspace", "item", "cloud-session-token",
    ]);
    return stdout;
  } catch {
    return "";
  }
}

// --- Driving the page as a user does: real clicks and key presses ---------------------------

async function choose(app, caption, value) {
  await click(app, `${field(caption)}/option[@value='${value}']`);
}

async function screenshot(app, name) {
  // Let the view paint the latest state first: a snapshot shows the last painted frame, and
  // the frame after the next one comes once the state drawn in the next has been painted.
  await app.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  fs.writeFileSync(path.join(screenshotDir, `ui-${name}.png`), await app.screenshot());
}

/** Sets the window so that the page's layout viewport is `width` CSS pixels wide. */
async function setPageWidth(app, width) {
  for (let attempt = 0; attempt < 3; attempt++) {
    const inner = await app.execute("return window.innerWidth");
    if (inner === width) return;
    const rect = await app.windowRect();
    await app.setWindowRect({ width: rect.width + (width - inner), height: rect.height });
    // The viewport follows the window; the next round corrects what decorations left over.
    await waitFor(async () => (await app.execute("return window.innerWidth")) !== inner, { what: "the window to resize" });
  }
  assert.equal(await app.execute("return window.innerWidth"), width);
}

// --- The run --------------------------------------------------------------------------------

// A step that hangs fails instead of holding up the run.
// A step takes seconds; two minutes only tell a hang from a loaded machine.
const limit = { timeout: 120_000 };

describe("the interface in the app", { timeout: 900_000 }, () => {
  let portal;
  let portalUrl;
  const portalLog = [];
  let driver;
  let app;

  async function startApp() {
    app = await driver.newSession();
    await app.waitForLoad();
    await app.setTimeouts({ script: 20_000 });
  }

  async function restartApp() {
    await app.delete();
    await startApp();
  }

  before(async () => {
    portal = createPortal();
    portal.server.on("request", (request) =>
      portalLog.push({ method: request.method, url: request.url, authorization: request.headers.authorization }),
    );
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
    driver = await Driver.start({ composited: true });
    await startApp();
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await removeHome(home);
  });

  test("first start shows the sign-in screen, usable once the device identity is known", limit, async () => {
    await waitForNotice(app, signedOutPrompt);
    const page = await app.execute(`return {
      connect: document.querySelector('.login-card button[type=submit]').disabled,
      heading: document.querySelector('h1').textContent,
      frame: document.querySelector('.app-shell') !== null,
      url: document.querySelector('.login-card input[type=text]').value,
      placeholder: document.querySelector('input[type=email]').placeholder,
    }`);
    assert.deepEqual(page, {
      connect: false,
      heading: "Sign in with your Mirovane ID",
      frame: false,
      url: page.url, // the build's cloud URL setting
      placeholder: page.placeholder,
    });
    assert.match(page.url, /^https?:\/\//);
    assert.match(page.placeholder, /^[^@\s]+@[^@\s]+$/);
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Metadata", "device.json")));
    assert.equal(fs.existsSync(sessionFile), false);
    await screenshot(app, "sign-in");
  });

  test("a refused sign-in shows the portal's error and keeps the form", limit, async () => {
    await type(app, "Mirovane cloud URL", `${portalUrl}/`);
    await type(app, "Mirovane ID", demoAccount.email);
    await type(app, "Password", "not the password");
    await click(app, button("Connect this device"));
    await waitForNotice(app, "Could not sign in: Error: Invalid Mirovane ID or password");
    const form = await app.execute(
      "return [...document.querySelectorAll('.login-card input')].map((input) => input.value)",
    );
    assert.deepEqual(form, [`${portalUrl}/`, demoAccount.email, "not the password"]);
    assert.equal(fs.existsSync(sessionFile), false);
    await screenshot(app, "sign-in-refused");
  });

  test("signing in connects the device and shows the workspace", limit, async () => {
    await type(app, "Password", demoAccount.password);
    const before = portalLog.length;
    await click(app, button("Connect this device"));
    await waitForNotice(app, "Mirovane ID connected to this offline workspace");
    const frame = await app.execute(`return {
      heading: document.querySelector('h1').textContent,
      account: document.querySelector('.account-pill').textContent,
      connection: document.querySelector('.connection-pill').textContent,
      active: [...document.querySelectorAll('.nav-list button.active')].map((b) => b.textContent),
    }`);
    assert.deepEqual(frame, { heading: "Workspace", account: demoAccount.email, connection: "Connected", active: ["Workspace"] });
    // One sign-in request (and its preflight) and no status call right after it.
    const calls = portalLog.slice(before).map((r) => `${r.method} ${r.url}`).filter((line) => !line.startsWith("OPTIONS"));
    assert.deepEqual(calls, ["POST /api/portal/offline/auth/login"]);
    await screenshot(app, "workspace");
  });

  test("the token is in the keyring and not in the session file", limit, async () => {
    const stored = JSON.parse(fs.readFileSync(sessionFile, "utf8"));
    assert.equal("offlineToken" in stored, false);
    assert.equal(stored.baseUrl, portalUrl);
    assert.equal(stored.account.mirovaneEmail, demoAccount.email);
    assert.deepEqual(stored.mailAccounts.map((m) => m.address), [demoAccount.email]);
    const issued = [...portal.tokens.keys()];
    assert.equal(issued.length, 1);
    assert.equal(await keyringToken(), issued[0]);
    assert.equal(fs.readFileSync(sessionFile, "utf8").includes(issued[0]), false);
  });

  test("every view shows the workspace (screenshots of each)", limit, async () => {
    const snapshot = await app.run(() => window.mirovaneBridge.invoke("get_workspace_snapshot", {}));
    const numbers = await app.execute("return [...document.querySelectorAll('.metric-card strong')].map((e) => e.textContent)");
    const mail = snapshot.mailboxes.reduce((sum, m) => sum + m.count, 0);
    assert.deepEqual(numbers, [snapshot.folders.length, snapshot.documents.length, mail, snapshot.sync_queue.length].map(String));
    for (const view of ["Mail", "Files", "Office", "Sync", "Support", "Settings", "Workspace"]) {
      await open(app, view);
      await screenshot(app, view.toLowerCase());
    }
  });

  test("a document created in the Office view appears in the views and the sync queue", limit, async () => {
    await open(app, "Office");
    await type(app, "File name", "Quarterly plan");
    await click(app, button("Sheet"));
    const before = portalLog.length;
    await click(app, button("Create file"));
    await waitForNotice(app, "Quarterly plan created locally");
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Documents", "Quarterly plan.ods")));
    // The refresh after it asked the portal for the account status, with the token.
    const status = portalLog.slice(before).filter((r) => r.method === "GET" && r.url === "/api/portal/offline/status");
    assert.equal(status.length, 1);
    assert.equal(status[0].authorization, `Bearer ${[...portal.tokens.keys()][0]}`);
    const officeRows = await app.execute(
      "return [...document.querySelectorAll('.document-row')].map((row) => [row.querySelector('strong').textContent, row.querySelector('small').textContent.split(' \u00b7 ')[0], row.querySelector(':scope > span').textContent])",
    );
    assert.deepEqual(officeRows[0], ["Quarterly plan.ods", "spreadsheet", "local pending"]);
    await open(app, "Files");
    const files = await app.execute("return [...document.querySelectorAll('.document-row strong')].map((e) => e.textContent)");
    assert.ok(files.includes("Quarterly plan.ods"));
    await open(app, "Sync");
    const jobs = await app.execute("return [...document.querySelectorAll('.sync-row')].map((row) => row.textContent)");
    assert.ok(jobs.some((text) => text.includes("Quarterly plan.ods")), `no job for the document in ${JSON.stringify(jobs)}`);
    await screenshot(app, "sync-after-document");
  });

  test("a message queued in the Mail view empties the form, waits for its Undo, then lands in the outbox and the sync queue", limit, async () => {
    await open(app, "Mail");
    assert.equal(await app.execute(`return document.evaluate("${field("To")}", document, null, 9, null).singleNodeValue.value`), demoAccount.email);
    await type(app, "Subject", "Offline notes for the team");
    await click(app, button("Queue message"));
    await waitFor(async () => (await toast(app)) === "The message goes to the outbox when this closes", { what: "the Undo toast" });
    const fields = await app.execute("return [...document.querySelectorAll('.compose-form input, .compose-form textarea')].map((e) => e.value)");
    assert.deepEqual(fields, ["", "", ""], "the form is emptied");
    // While its Undo shows, the message waits in Drafts: nothing is in the outbox for a pass to take.
    assert.deepEqual(fs.readdirSync(path.join(workspaceRoot, "Mail", "Outbox")), []);
    assert.ok(fs.readdirSync(path.join(workspaceRoot, "Mail", "Drafts")).some((name) => name.startsWith("Offline notes for the team")));
    // Its ten seconds run out by themselves.
    await waitForNotice(app, "Message queued in offline outbox");
    assert.equal(await toast(app), null);
    const outbox = fs.readdirSync(path.join(workspaceRoot, "Mail", "Outbox"));
    assert.equal(outbox.length, 1);
    assert.match(fs.readFileSync(path.join(workspaceRoot, "Mail", "Outbox", outbox[0]), "utf8"), /Offline notes for the team/);
    await waitFor(
      async () =>
        JSON.stringify(
          await app.execute(
            "return [...document.querySelectorAll('.mailbox-item')].map((r) => [r.querySelector('strong').textContent, r.querySelector('small').textContent, r.lastElementChild.textContent]).find((r) => r[0] === 'Outbox')",
          ),
        ) === JSON.stringify(["Outbox", "queued", "1"]),
      { what: "the Outbox counted" },
    );
    await open(app, "Sync");
    const jobs = await app.execute("return [...document.querySelectorAll('.sync-row')].map((row) => row.textContent)");
    assert.ok(jobs.some((text) => text.includes("Offline notes for the team")), `no job for the message in ${JSON.stringify(jobs)}`);
  });

  test("a support ticket reaches the portal with the app's context", limit, async () => {
    await open(app, "Support");
    await choose(app, "Request type", "feature");
    await choose(app, "Severity", "high");
    // A summary of four characters keeps the form from submitting: nothing leaves.
    await type(app, "Summary", "Slow");
    await type(app, "Details", "Opening a large spreadsheet takes a long time.");
    const before = portalLog.length;
    // The browser's own check of the form stops the submission as the button is pressed: it
    // reports the field as invalid, and the form's submit handler, which alone sends the
    // ticket, is never called.
    await app.execute(`window.__support = { invalid: [], submitted: 0 };
      const form = document.querySelector('.support-form');
      form.addEventListener('invalid', (event) => window.__support.invalid.push(event.target.labels?.[0]?.firstChild?.textContent ?? event.target.name), true);
      form.addEventListener('submit', () => window.__support.submitted++, true);`);
    await click(app, button("Submit to Mirovane support"));
    const checked = await waitFor(() => app.execute("return window.__support.invalid.length > 0 && window.__support"), {
      what: "the form's check of the summary",
    });
    assert.equal(checked.submitted, 0, "the form was submitted");
    assert.equal(portalLog.length, before);
    assert.equal(portal.tickets.length, 0);

    await type(app, "Summary", "Slow spreadsheets");
    await type(app, "Expected behavior", "Opens at once");
    await click(app, button("Submit to Mirovane support"));
    await waitForNotice(app, "MOW-1001 submitted to Mirovane support");
    assert.equal(portal.tickets.length, 1);
    const snapshot = await app.run(() => window.mirovaneBridge.invoke("get_workspace_snapshot", {}));
    const platform = await app.execute("return navigator.platform || 'desktop'");
    assert.equal(
      portal.tickets[0].rawBody,
      JSON.stringify({
        issueType: "feature",
        severity: "high",
        title: "Slow spreadsheets",
        description: "Opening a large spreadsheet takes a long time.",
        reproductionSteps: "",
        expectedBehavior: "Opens at once",
        actualBehavior: "",
        environment: {
          appVersion: "0.1.0",
          platform,
          online: true,
          rootDir: workspaceRoot,
          officeAdapter: snapshot.status.office_adapter,
          mailAdapter: snapshot.status.mail_adapter,
          syncAdapter: snapshot.status.sync_adapter,
        },
        tags: ["offline-workspace", "feature"],
      }),
    );
    const fields = await app.execute(
      "return [...document.querySelectorAll('.support-form input, .support-form textarea, .support-form select')].map((e) => e.value)",
    );
    assert.deepEqual(fields, ["feature", "high", "", "", "", "", ""]);
    await screenshot(app, "support-sent");
  });

  test("the layout stacks at 1060 pixels and not at 1061", limit, async () => {
    const layout = () =>
      app.execute(`const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          shell: style('.app-shell').gridTemplateColumns.split(' ').length,
          sidebar: style('.sidebar').position,
          status: style('.sidebar-status').display,
          nav: style('.nav-list').gridTemplateColumns.split(' ').length,
          sidebarBeside: document.querySelector('.sidebar').getBoundingClientRect().right <= document.querySelector('.workspace-surface').getBoundingClientRect().left,
        }`);
    await open(app, "Workspace");
    await setPageWidth(app, 1061);
    // Beside the surface, the sidebar stays in place while the view scrolls.
    assert.deepEqual(await layout(), { shell: 2, sidebar: "sticky", status: "flex", nav: 1, sidebarBeside: true });
    await screenshot(app, "width-1061");
    await setPageWidth(app, 1060);
    assert.deepEqual(await layout(), { shell: 1, sidebar: "sticky", status: "none", nav: 3, sidebarBeside: false });
    const grids = await app.execute(
      "return ['.metric-grid', '.panel-grid'].map((s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(' ').length)",
    );
    assert.deepEqual(grids, [2, 2]);
    await screenshot(app, "width-1060");
    await app.setWindowRect({ width: 1280, height: 820 });
  });

  test("below 720 pixels the built page is a single column (the page in a narrow frame)", limit, async () => {
    // The window cannot be narrower than 980 pixels; the same page in a frame 700 and then
    // 721 pixels wide shows the narrow layout. The frame borrows the window's bridge.
    const measure = (width) =>
      app.run(async (width) => {
        const frame = document.createElement("iframe");
        frame.style.cssText = `position:fixed;left:0;top:0;border:0;width:${width}px;height:800px;z-index:99;background:#fff`;
        frame.srcdoc = `<!doctype html><html lang="en"><head></head><body><div id="root"></div></body></html>`;
        const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
        document.body.append(frame);
        await loaded;
        // The page's policy runs no inline script: the bridge is handed over from here, then
        // the page's own script and style sheet are added as elements.
        frame.contentWindow.mirovaneBridge = window.mirovaneBridge;
        for (const element of document.head.querySelectorAll('script[type="module"], link[rel="stylesheet"]')) {
          const copy = frame.contentDocument.createElement(element.localName);
          for (const attribute of element.attributes) copy.setAttribute(attribute.name, attribute.value);
          frame.contentDocument.head.append(copy);
        }
        const doc = () => frame.contentDocument;
        // Waits for the view by count, not by clock: 2400 turns of at least 25 ms, a minute or
        // more, far past a first render even on a loaded machine.
        for (let i = 0; i < 2400 && !doc()?.querySelector(".hero-orbit"); i++) await new Promise((r) => setTimeout(r, 25));
        const style = (selector) => frame.contentWindow.getComputedStyle(doc().querySelector(selector));
        const columns = (selector) => style(selector).gridTemplateColumns.split(" ").length;
        const result = {
          width: frame.contentWindow.innerWidth,
          orbit: style(".hero-orbit").display,
          nav: columns(".nav-list"),
          metrics: columns(".metric-grid"),
          adapters: columns(".panel-grid"),
          topbar: style(".topbar").flexDirection,
        };
        frame.id = "narrow-view";
        return result;
      }, width);
    const removeFrame = () => app.execute("document.getElementById('narrow-view').remove()");
    assert.deepEqual(await measure(700), { width: 700, orbit: "none", nav: 1, metrics: 1, adapters: 1, topbar: "column" });
    await screenshot(app, "width-700-frame");
    await removeFrame();
    assert.deepEqual(await measure(721), { width: 721, orbit: "grid", nav: 3, metrics: 2, adapters: 2, topbar: "row" });
    await removeFrame();
  });

  test("a restart opens signed in and refreshes the account status", limit, async () => {
    const before = portalLog.length;
    // The file as stored now, by inode and change time: the file system hands a freed inode out
    // again, so after two saves the inode alone may be the one this file had.
    const identity = () => {
      const { ino, ctimeNs } = fs.statSync(sessionFile, { bigint: true });
      return `${ino}:${ctimeNs}`;
    };
    const stored = identity();
    await restartApp();
    await waitForNotice(app, "Local workspace ready");
    await waitFor(
      () => portalLog.slice(before).some((r) => r.method === "GET" && r.url === "/api/portal/offline/status"),
      { what: "the status call at start-up" },
    );
    assert.equal(await app.execute("return document.querySelector('h1').textContent"), "Workspace");
    assert.equal(await app.execute("return document.querySelector('.account-pill').textContent"), demoAccount.email);
    // The status refresh ends by storing the session again (a new file renamed into place); a
    // refresh that failed would say so in the notice instead.
    await waitFor(async () => identity() !== stored || (await notice(app)) !== "Local workspace ready", {
      what: "the session stored after the status call",
    });
    assert.equal(await notice(app), "Local workspace ready");
    assert.notEqual(identity(), stored, "the refreshed status was stored");
    await screenshot(app, "restart-signed-in");
  });

  test("signing out shows the sign-in screen and forgets the token", limit, async () => {
    await open(app, "Settings");
    const before = portalLog.length;
    await click(app, button("Sign out locally"));
    await waitForNotice(app, "Signed out locally. Files remain on this device.");
    assert.notEqual(await app.execute("return document.querySelector('.login-screen')"), null);
    assert.equal(portalLog.length, before, "no portal call while signing out");
    assert.equal(fs.existsSync(sessionFile), false);
    assert.equal(await keyringToken(), "");
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Documents", "Quarterly plan.ods")), "files stay");
    assert.equal(await app.execute("return document.querySelector('input[type=password]').value"), "");
    await screenshot(app, "signed-out");
  });
});
