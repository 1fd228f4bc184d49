// Desktop notifications end to end: the real window, signed in to the portal stand-in whose
// session names the SMTP fixture, with a stand-in for the desktop's notification server
// (lib/notification_server.py) on the session bus. A pass that leaves something for the user
// while the window is not the active one (a small window of lib/focus_thief.py has the focus)
// makes a notification; clicking it brings the window up at the place it names, and the
// notifications go once the window is active. Run inside tests/with-session.sh under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Driver, waitFor } from "./lib/webdriver.mjs";
import { findWindow, makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import { button, click, dismissToast, open, removeHome, servePortal, signIn, stopAll, type, waitForNotice } from "./lib/ui.mjs";
import { keepAppOutput, startWithOutput } from "./lib/secrets.mjs";
import { installRecorder, passesAfter, recorded } from "./lib/delivery.mjs";
import { startSmtpFixture } from "./lib/smtp.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-notify-home-");
const output = keepAppOutput("mirovane-notify-e2e-");
const here = path.dirname(new URL(import.meta.url).pathname);
// A pass is a child process: well under a second when idle; a minute only tells a hang from a
// loaded two-core machine's slow process start.
const passLimit = { timeout: 60_000 };
const limit = { timeout: 180_000 };
const TITLE = "Mirovane Offline Workspace";

/** Starts a helper script of lib/ that speaks lines; its lines so far, and a way to write one. */
function startHelper(script) {
  const child = spawn("/usr/bin/python3", [path.join(here, "lib", script)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let rest = "";
  child.stdout.on("data", (chunk) => {
    rest += chunk;
    const parts = rest.split("\n");
    rest = parts.pop();
    lines.push(...parts.filter((line) => line !== ""));
  });
  return { child, lines, write: (line) => child.stdin.write(`${line}\n`), stop: () => child.kill() };
}

describe("desktop notifications of what a pass leaves for the user", { timeout: 600_000 }, () => {
  let smtp;
  let portal;
  let portalUrl;
  let driver;
  let app;
  let server;
  let thief;
  const notifications = () => server.lines.map((line) => JSON.parse(line)).filter((record) => !record.ready);

  /** Queues a message from the Mail view and waits for the pass it starts to end; its outcome. */
  async function queueAndDeliver(subject) {
    const { finished: before } = await recorded(app);
    await open(app, "Mail");
    await type(app, "To", "ana@example.org");
    await type(app, "Subject", subject);
    await type(app, "Message", "Hello");
    await click(app, button("Queue message"));
    await dismissToast(app);
    return (await passesAfter(app, before.length, { ...passLimit, what: `the pass for "${subject}" to end` })).at(-1);
  }

  before(async () => {
    smtp = await startSmtpFixture(path.join(output.dir, "smtp"), {
      security: "none",
      user: demoAccount.email,
      password: `smtp-${randomBytes(9).toString("base64url")}`,
    });
    portal = createPortal({ submission: { host: "127.0.0.1", port: smtp.port, security: "none" } });
    portalUrl = await servePortal(portal);
    server = startHelper("notification_server.py");
    await waitFor(() => server.lines.some((line) => line.includes('"ready"')), { what: "the notification server stand-in" });
    driver = await Driver.start();
    app = await startWithOutput(driver, output, installRecorder);
    await signIn(app, portalUrl, demoAccount);
    // A password the server refuses: every pass ends needing the user.
    await open(app, "Settings");
    await type(app, "Password", "not the password");
    await click(app, button("Save"));
    await waitForNotice(app, "Delivery settings saved");
  });

  after(async () => {
    thief?.stop();
    await stopAll({ app, driver, portal });
    server?.stop();
    await smtp?.stop();
    await removeHome(home);
    fs.rmSync(output.dir, { recursive: true, force: true });
  });

  // What the window says is enough while it is the active one. Nothing is proven by waiting:
  // a notification the first pass sent would reach the server before the next one's.
  test("while the window is active, a pass leaving work for the user makes no notification", limit, async () => {
    assert.equal(await app.execute("return document.hasFocus()"), true, "the window has the focus at first");
    const outcome = await queueAndDeliver("While active");
    assert.equal(outcome.failed, 1);
    assert.equal(outcome.firstFailure, "The mail server refused the user name or password");
    thief = startHelper("focus_thief.py");
    await waitFor(() => thief.lines.includes("focused"), { what: "the other window to take the focus" });
    await waitFor(async () => (await app.execute("return document.hasFocus()")) === false, { what: "the app's window to lose the focus" });
    assert.deepEqual(notifications(), [], "the pass while the window was active made none");
    await queueAndDeliver("While another window is active");
    const first = await waitFor(() => notifications().find((n) => n.notify), { ...passLimit, what: "a notification" });
    assert.deepEqual(notifications(), [first], "only the pass while another window was active made one");
    assert.deepEqual(first, {
      notify: first.notify,
      app: "Mirovane Offline Workspace",
      summary: "Check your delivery settings",
      body: "The mail server refused the user name or password",
      actions: ["default", ""],
    });
  });

  test("once the window is active again, its notifications are withdrawn", limit, async () => {
    const shown = notifications().find((n) => n.notify).notify;
    const id = await waitFor(() => findWindow(TITLE), { what: "the app's window" });
    thief.write(`give ${id}`);
    await waitFor(() => notifications().some((n) => n.closed === shown), { what: `notification ${shown} to be withdrawn` });
    assert.equal(await app.execute("return document.hasFocus()"), true);
  });

  test("clicking a notification brings the window up at the place it names", limit, async () => {
    thief.write("take");
    await waitFor(async () => (await app.execute("return document.hasFocus()")) === false, { what: "the app's window to lose the focus" });
    const before = notifications().length;
    await queueAndDeliver("Clicked");
    const made = await waitFor(() => notifications().slice(before).find((n) => n.notify), { ...passLimit, what: "a notification" });
    assert.equal(made.summary, "Check your delivery settings");
    assert.equal(await app.execute("return document.querySelector('h1')?.textContent"), "Mail");
    server.write(`invoke ${made.notify} default`);
    await waitFor(async () => (await app.execute("return document.querySelector('h1')?.textContent")) === "Settings", {
      what: "the Settings view",
    });
    await waitFor(() => app.execute("return document.hasFocus()"), { what: "the app's window to be active" });
  });
});
