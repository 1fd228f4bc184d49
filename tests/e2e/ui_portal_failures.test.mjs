// The interface in the app against a portal that misbehaves: a bad cloud URL, a portal that
// cannot be reached, hangs, fails with 500, sends HTML or a huge answer. Nothing may leave the
// interface stuck or its lists stale, and every failure says what happened. The real
// executable through WebKitWebDriver, the session's keyring, the portal stand-in on loopback.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Driver, freePort, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import {
  banners, button, click, field, open, refreshButton, removeHome, stopAll, type, waitForBanner, waitForNotice,
} from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-portal-failures-home-");
const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");
const sessionFile = path.join(workspaceRoot, "Metadata", "cloud-session.json");
const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";
const timeLimitText = "Error: The cloud portal did not answer within 15 seconds";

// The portal's time limit is 15 s: a step that waits it out gets that plus a wide margin for
// a loaded machine, and still fails long before a stuck interface would be noticed otherwise.
const hangLimit = { timeout: 90_000 };
const limit = { timeout: 60_000 };

describe("the interface against a misbehaving portal", { timeout: 600_000 }, () => {
  let portal;
  let portalUrl;
  const portalLog = [];
  let driver;
  let app;
  const portalCalls = (path, since = 0) =>
    portalLog.slice(since).filter((r) => r.method !== "OPTIONS" && r.url === `/api/portal${path}`).length;

  before(async () => {
    portal = createPortal();
    portal.server.on("request", (request) => portalLog.push({ method: request.method, url: request.url }));
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
    driver = await Driver.start();
    app = await driver.newSession();
    await app.waitForLoad();
    await app.setTimeouts({ script: 30_000 });
    await waitForNotice(app, signedOutPrompt);
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await removeHome(home);
  });

  test("a cloud URL that is no http(s) address is refused before any request", limit, async () => {
    await type(app, "Mirovane ID", demoAccount.email);
    await type(app, "Password", demoAccount.password);
    // The notice reads the same after each refusal: what tells that a press was handled is
    // its submit event, seen on the document after the form's own handler, which refuses the
    // address at once (before any request, and without starting a sign-in).
    await app.execute("window.__submits = 0; document.addEventListener('submit', () => window.__submits++)");
    for (const [index, url] of ["portal", "portal.mirovane.example", "ftp://127.0.0.1"].entries()) {
      await type(app, "Mirovane cloud URL", url);
      const before = portalLog.length;
      await click(app, button("Connect this device"));
      await waitFor(() => app.execute("return window.__submits === arguments[0]", [index + 1]), { what: `the press for ${url}` });
      await waitForNotice(app, "Enter the cloud URL, starting with https://");
      assert.equal(
        await app.execute("return document.querySelector('.login-card button[type=submit]').textContent"),
        "Connect this device",
        `no sign-in started for ${url}`,
      );
      assert.equal(portalLog.length, before, `no request for ${url}`);
    }
  });

  test("a portal that cannot be reached is named with the platform's text", limit, async (t) => {
    const port = await freePort();
    await type(app, "Mirovane cloud URL", `http://127.0.0.1:${port}`);
    await click(app, button("Connect this device"));
    const seen = await waitForNotice(app, new RegExp(`^Could not sign in: Error: Could not reach 127\\.0\\.0\\.1:${port}: .+`));
    t.diagnostic(seen);
    assert.equal(fs.existsSync(sessionFile), false);
  });

  test("a sign-in that hangs shows Connecting..., sends one request and ends after 15 seconds", hangLimit, async () => {
    portal.misbehaving.set("/offline/auth/login", "hang");
    await type(app, "Mirovane cloud URL", portalUrl);
    const before = portalLog.length;
    await click(app, button("Connect this device"));
    await waitFor(() => app.execute("return document.querySelector('.login-card button[type=submit]').textContent === 'Connecting...'"), {
      what: "Connecting...",
    });
    assert.equal(await app.execute("return document.querySelector('.login-card button[type=submit]').disabled"), true);
    // A second press (the key a user hits again) sends nothing: counted once the first has
    // run out its 15 seconds, long after a request of the second press would have arrived.
    await app.execute("document.querySelector('.login-card form').requestSubmit()");
    await waitForNotice(app, `Could not sign in: ${timeLimitText}`, 45_000);
    assert.equal(portalCalls("/offline/auth/login", before), 1);
    assert.equal(await app.execute("return document.querySelector('.login-card button[type=submit]').textContent"), "Connect this device");
    assert.equal(portal.held.size, 0, "the client closed the hanging request");

    portal.misbehaving.clear();
    await click(app, button("Connect this device"));
    await waitForNotice(app, "Mirovane ID connected to this offline workspace");
  });

  test("a status call that hangs after creating a file ends in 15 s, and the list shows the file", hangLimit, async () => {
    await open(app, "Office");
    await type(app, "File name", "Hang plan");
    portal.misbehaving.set("/offline/status", "hang");
    await click(app, button("Create file"));
    await waitFor(() => app.execute(`return document.evaluate("${refreshButton}", document, null, 9, null).singleNodeValue.disabled`), {
      what: "the refresh button disabled while the refresh runs",
    });
    await waitForNotice(app, `Hang plan created locally; could not refresh the account status: ${timeLimitText}`, 45_000);
    const names = await app.execute("return [...document.querySelectorAll('.document-row strong')].map((e) => e.textContent)");
    assert.ok(names.includes("Hang plan.odt"), JSON.stringify(names));
    assert.equal(await app.execute(`return document.evaluate("${refreshButton}", document, null, 9, null).singleNodeValue.disabled`), false);
  });

  test("a portal error 500 after queueing a message is told, and the outbox count is fresh", limit, async () => {
    portal.misbehaving.set("/offline/status", "error");
    await open(app, "Mail");
    await type(app, "Subject", "Sent while the portal is down");
    await click(app, button("Queue message"));
    await waitForNotice(app, "Message queued in offline outbox; could not refresh the account status: Error: Internal Server Error");
    const outbox = await app.execute(
      "return [...document.querySelectorAll('.mailbox-item')].find((r) => r.querySelector('strong').textContent === 'Outbox').lastElementChild.textContent",
    );
    assert.equal(outbox, "1");
  });

  test("an HTML answer and a huge answer are refused with their texts, and nothing of them is stored", limit, async () => {
    const stored = fs.readFileSync(sessionFile, "utf8");
    portal.misbehaving.set("/offline/status", "html");
    await click(app, refreshButton);
    await waitForNotice(app, "Could not refresh workspace: Error: The cloud portal sent an answer that is not JSON (HTTP 200)");
    portal.misbehaving.set("/offline/status", "huge");
    await click(app, refreshButton);
    await waitForNotice(app, "Could not refresh workspace: Error: The cloud portal sent an answer larger than 1 MiB");
    assert.equal(fs.readFileSync(sessionFile, "utf8"), stored);

    portal.misbehaving.clear();
    await click(app, refreshButton);
    await waitForNotice(app, "Workspace refreshed");
    assert.ok(fs.statSync(sessionFile).size < 4096);
  });

  /** The status notice's look: its colours, its icon and its tone. */
  const noticeLook = () =>
    app.execute(`const n = document.querySelector('.notice'); const style = getComputedStyle(n);
      return { color: style.color, background: style.backgroundColor, border: style.borderColor,
               icon: n.querySelector('svg').getAttribute('class'), text: n.textContent };`);
  const pill = () => app.execute("return document.querySelector('.connection-pill').textContent");
  const sidebar = () => app.execute("return document.querySelector('.sidebar-status').textContent");

  test("a refresh with the portal stopped looks like a failure, the pill says Can't reach Mirovane, and both recover when it is back", limit, async () => {
    await click(app, refreshButton);
    await waitForNotice(app, "Workspace refreshed");
    const succeeded = await noticeLook();
    assert.match(succeeded.icon, /lucide-circle-check/);
    assert.equal(await pill(), "Connected");

    const port = portal.server.address().port;
    portal.server.closeAllConnections();
    await new Promise((resolve) => portal.server.close(resolve));
    try {
      await click(app, refreshButton);
      await waitForNotice(app, new RegExp(`^Could not refresh workspace: Error: Could not reach 127\\.0\\.0\\.1:${port}: .+`));
      const failed = await noticeLook();
      assert.match(failed.icon, /lucide-circle-alert/, "an alert icon, not the check mark");
      assert.notEqual(failed.color, succeeded.color, "the failure's text colour is not the success's");
      assert.notEqual(failed.background, succeeded.background, "the failure's fill is not the success's");
      assert.equal(await pill(), "Can't reach Mirovane");
      assert.equal(await sidebar(), "Can't reach Mirovane");
      await waitForBanner(app, "Can't reach Mirovane: the account and support requests wait until the portal answers.");
      await open(app, "Support");
      const connection = await app.execute(
        "return [...document.querySelectorAll('.diagnostic-list > div')].find((d) => d.querySelector('strong').textContent === 'Connection').querySelector('span').textContent",
      );
      assert.equal(connection, "Can't reach Mirovane");
    } finally {
      await new Promise((resolve) => portal.server.listen(port, "127.0.0.1", resolve));
    }
    // Back: the banner's Retry now reaches it.
    await click(app, "//div[contains(@class, 'banner')]//button[normalize-space(.)='Retry now']");
    await waitForNotice(app, "Workspace refreshed");
    assert.deepEqual(await noticeLook(), succeeded);
    assert.equal(await pill(), "Connected");
    assert.deepEqual(await banners(app), []);
  });

  test("a token the portal refuses ends the sign-in: a banner offers Sign in again, which opens the form filled in", limit, async () => {
    await open(app, "Workspace");
    portal.tokens.clear();
    await click(app, refreshButton);
    await waitForNotice(app, "Could not refresh workspace: Error: Offline token is not valid. Sign in again.");
    const ended = "Your Mirovane sign-in has ended on this device: the portal no longer accepts it.";
    await waitForBanner(app, ended);
    const identity = () =>
      app.execute("return [...document.querySelectorAll('.adapter-card')].find((c) => c.querySelector('h3').textContent === 'Identity').querySelector('p').textContent");
    assert.equal(await identity(), "Sign-in ended: sign in again to reconnect");
    // A later result leaves the banner in view.
    await click(app, refreshButton);
    await waitForNotice(app, "Could not refresh workspace: Error: Offline token is not valid. Sign in again.");
    assert.ok((await banners(app)).includes(ended));
    assert.ok(fs.existsSync(sessionFile), "the workspace and the stored session are untouched");

    await click(app, "//div[contains(@class, 'banner')]//button[normalize-space(.)='Sign in again']");
    await waitFor(() => app.execute("return document.querySelector('.login-screen') !== null"), { what: "the sign-in form" });
    const value = (caption) => app.execute(`return document.evaluate("${field(caption)}", document, null, 9, null).singleNodeValue.value`);
    assert.equal(await value("Mirovane cloud URL"), portalUrl);
    assert.equal(await value("Mirovane ID"), demoAccount.email);
    assert.equal(await value("Password"), "");
    await type(app, "Password", demoAccount.password);
    await click(app, button("Connect this device"));
    await waitForNotice(app, "Mirovane ID connected to this offline workspace");
    assert.deepEqual(await banners(app), []);
    await waitFor(async () => (await identity()) === `signed in as ${demoAccount.email}`, { what: "the identity line back" });
  });
});
