// Mail delivery end to end: the real window signs in to the portal stand-in, which names the
// SMTP fixture (tests/fixtures/smtp) on the loopback address as the account's submission
// server; the Delivery panel takes it from the session, the password typed there goes to the
// keyring, a message queued in Mail is delivered by a pass the app starts itself and read back
// at the server, and a refused and an unconfirmed message wait for the user in Sync. At the
// end the password is searched for in every file of the home and in the app's output. Run
// inside tests/with-session.sh under xvfb-run.
//
// The fixture runs without TLS (--security none, which the app allows only on loopback) so
// that nothing but the session fills the panel: a certificate to trust would have to be stored
// beforehand (the panel has no field for it), and stored settings take the session's place.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Driver, Keys, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import {
  button, checkResult, click, dismissToast, explainMissingNotices, field, open, removeHome, servePortal, signIn, stopAll, type,
  waitForCheck, waitForNotice,
} from "./lib/ui.mjs";
import { assertOnlyInKeyring, keepAppOutput, keyringItem, startWithOutput } from "./lib/secrets.mjs";
import { installRecorder, networkAvailable, passesAfter, placeholderOf, recorded, valueOf } from "./lib/delivery.mjs";
import { readMessage, startSmtpFixture } from "./lib/smtp.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-mail-home-");
const root = path.join(home, "Documents", "Mirovane Offline Workspace");

// The server's password: made up for this run, so that finding it anywhere means it leaked.
const smtpPassword = `smtp-${randomBytes(12).toString("base64url")}`;

// The fixture's files (its password file among them) and the app's output live outside the
// home that is searched.
const output = keepAppOutput("mirovane-mail-e2e-");
const work = output.dir;
const keyringPassword = () => keyringItem("delivery-mail-password");
const deliveryFile = path.join(root, "Metadata", "delivery.json");
const checkMail = "Check connection to the mail server";

// A pass is a child process that starts the executable, reads the workspace and talks to the
// server: well under a second when idle. A loaded two-core machine has been seen to take
// several seconds to start a process; a minute only tells a hang from that.
const passLimit = { timeout: 60_000 };
// A step that hangs fails instead of holding up the run.
const limit = { timeout: 180_000 };

/** The file stem the outbox gives a subject (workspace/file_naming.cpp): other characters become "-". */
function stemOf(subject) {
  const replaced = [...subject.trim()].map((c) => (/^[A-Za-z0-9 _.-]$/.test(c) ? c : "-")).join("");
  return replaced.replace(/ +/g, " ").trim().slice(0, 80);
}
const jobTitle = (subject) => `Send ${stemOf(subject)}`;

const fieldValue = (app, caption) => valueOf(app, field(caption));
const fieldPlaceholder = (app, caption) => placeholderOf(app, field(caption));

/** The state label of the Sync view's row of the job with this title, or null when there is none. */
function jobRowState(app, title) {
  return app.execute(
    `const row = [...document.querySelectorAll('.sync-row')].find((r) => r.querySelector('strong')?.textContent === arguments[0]);
     return row ? row.querySelector('.sync-state').textContent : null;`,
    [title],
  );
}

/** The names of the buttons of a job's row. */
function jobRowButtons(app, title) {
  return app.execute(
    `const row = [...document.querySelectorAll('.sync-row')].find((r) => r.querySelector('strong')?.textContent === arguments[0]);
     return row ? [...row.querySelectorAll('button')].map((b) => [b.textContent.trim(), b.getAttribute('aria-label')]) : null;`,
    [title],
  );
}

/** The Mail view's mailbox counts, by name. */
async function mailboxCounts(app) {
  await open(app, "Mail");
  const rows = await app.execute(
    "return [...document.querySelectorAll('.mailbox-item')].map((r) => [r.querySelector('strong').textContent, Number(r.lastElementChild.textContent)])",
  );
  return Object.fromEntries(rows);
}

/** The number the Workspace view's "Queued sync" card shows. */
async function queuedSyncMetric(app) {
  await open(app, "Workspace");
  return app.execute(
    "const card = [...document.querySelectorAll('.metric-card')].find((c) => c.querySelector('span')?.textContent === 'Queued sync'); return card ? Number(card.querySelector('strong').textContent) : null",
  );
}

/** Types into a field, with Enter for each line break (a text area takes it as a new line). */
async function typeLines(app, caption, text) {
  await type(app, caption, text.replaceAll("\n", Keys.enter));
  assert.equal(await fieldValue(app, caption), text, `the ${caption} field holds what was typed`);
}

describe("mail delivery through the account's submission server", { timeout: 900_000 }, () => {
  let smtp;
  let portal;
  let portalUrl;
  let driver;
  let app;
  // Whether the app starts passes by itself here: only while GIO says the network is there.
  let online;

  /** Queues a message from the Mail view and waits for the pass it starts to end; its outcome. */
  async function queueAndDeliver({ to, subject, body }) {
    const { finished: before } = await recorded(app);
    await open(app, "Mail");
    await type(app, "To", to);
    await typeLines(app, "Subject", subject);
    await typeLines(app, "Message", body);
    await click(app, button("Queue message"));
    // The message waits for its Undo; closing the toast hands it to the outbox at once.
    await dismissToast(app);
    if (!online) {
      // Without a network the app starts no pass by itself (sync_schedule.cpp): "Sync now"
      // delivers, as a user would. The test session has one wherever it has been run so far.
      await open(app, "Sync");
      await click(app, button("Sync now"));
    }
    const finished = await passesAfter(app, before.length, { ...passLimit, what: `the delivery pass for "${subject}" to end` });
    assert.equal(finished.length, before.length + 1, "one pass");
    return finished.at(-1);
  }

  before(async () => {
    smtp = await startSmtpFixture(path.join(work, "smtp"), {
      security: "none",
      user: demoAccount.email,
      password: smtpPassword,
    });
    portal = createPortal({ submission: { host: "127.0.0.1", port: smtp.port, security: "none" } });
    portalUrl = await servePortal(portal);
    explainMissingNotices(() => {
      const errors = output.stderrTail(800);
      const events = smtp.events().slice(-8).map((e) => `${e.event}${e.code ? ` ${e.code}` : ""}`);
      return `SMTP fixture's last events [${events.join(", ")}]; app's standard error ends ${JSON.stringify(errors)}`;
    });
    driver = await Driver.start();
    app = await startWithOutput(driver, output, installRecorder);
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await smtp?.stop();
    await removeHome(home);
    fs.rmSync(work, { recursive: true, force: true });
  });

  test("signing in fills the Delivery panel from the session's submission server", limit, async () => {
    await signIn(app, portalUrl, demoAccount);

    await open(app, "Settings");
    await waitFor(async () => (await fieldValue(app, "Mail server")) === "127.0.0.1", {
      what: "the Delivery panel filled in from the session",
    });
    const panel = {};
    for (const caption of ["Mail server", "Port", "Security", "User name", "Password", "Sender"]) {
      panel[caption] = await fieldValue(app, caption);
    }
    assert.deepEqual(panel, {
      "Mail server": "127.0.0.1",
      Port: String(smtp.port),
      Security: "none",
      "User name": demoAccount.email,
      Password: "",
      Sender: "",
    });
    assert.equal(await fieldPlaceholder(app, "Password"), null, "no password is stored yet");
    assert.equal(await fieldPlaceholder(app, "Sender"), demoAccount.email);
    assert.equal(fs.existsSync(path.join(root, "Metadata", "delivery.json")), false, "nothing stored before Save");
  });

  test("the first Check, before any Save, tries the account's server as the form holds it and stores nothing", limit, async () => {
    await type(app, "Password", smtpPassword);
    const connectionsBefore = smtp.events().filter((e) => e.event === "connect").length;
    await click(app, button("Check connection"));
    await waitForCheck(app, checkMail, "The mail server accepted the connection");
    const checked = smtp.events().filter((e) => e.connection > connectionsBefore);
    assert.deepEqual(checked.filter((e) => e.event === "auth").map(({ ok, user }) => ({ ok, user })), [{ ok: true, user: demoAccount.email }]);
    assert.equal(fs.existsSync(deliveryFile), false, "nothing stored by the check");
    assert.equal(await keyringPassword(), "", "no password stored by the check");
    await type(app, "Password", "");
  });

  test("a mail part saved with its user name and no password says so at once", limit, async () => {
    // Typed in, not stored yet: the port as it stands is typed again.
    await type(app, "Port", String(smtp.port));
    await click(app, button("Save"));
    await waitForNotice(app, "Delivery settings saved, but the mail server has no password: type it and save again");
    assert.equal(await app.execute("return document.querySelector('.notice').classList.contains('tone-warning')"), true);
    assert.equal(JSON.parse(fs.readFileSync(deliveryFile, "utf8")).mail.passwordStored, false);
  });

  test("the saved password goes to the keyring only, the field empties, and the check connects", limit, async () => {
    await type(app, "Password", smtpPassword);
    await click(app, button("Save"));
    await waitForNotice(app, "Delivery settings saved");
    assert.equal(await fieldValue(app, "Password"), "");
    assert.equal(await fieldPlaceholder(app, "Password"), "Stored \u2014 type to replace");
    assert.equal(await keyringPassword(), smtpPassword);
    const stored = JSON.parse(fs.readFileSync(path.join(root, "Metadata", "delivery.json"), "utf8"));
    assert.deepEqual(stored.mail, {
      host: "127.0.0.1",
      port: smtp.port,
      security: "none",
      username: demoAccount.email,
      from: "",
      caFile: "",
      passwordStored: true,
    });

    const connectionsBefore = smtp.events().filter((e) => e.event === "connect").length;
    await click(app, button("Check connection"));
    // Said beside the button pressed; the notice keeps the last result.
    await waitForCheck(app, checkMail, "The mail server accepted the connection");
    assert.equal(await app.execute("return document.querySelector('.notice').textContent"), "Delivery settings saved");
    // One connection that logged in as the account and sent nothing.
    const events = smtp.events();
    const checked = events.filter((e) => e.connection > connectionsBefore);
    assert.deepEqual(
      checked.filter((e) => e.event === "auth").map(({ ok, user }) => ({ ok, user })),
      [{ ok: true, user: demoAccount.email }],
    );
    assert.equal(checked.some((e) => e.event === "mail" || e.event === "data"), false, "the check sent no message");
    assert.deepEqual(smtp.messages(), []);

    // The page shows the password nowhere, in this view or after coming back to it.
    const page = () => app.execute("return document.documentElement.outerHTML + [...document.querySelectorAll('input, textarea')].map((e) => e.value).join('\\n')");
    assert.equal((await page()).includes(smtpPassword), false);
    await open(app, "Workspace");
    await open(app, "Settings");
    await waitFor(async () => (await fieldPlaceholder(app, "Password")) === "Stored \u2014 type to replace", {
      what: "the Delivery panel read again",
    });
    assert.equal(await fieldValue(app, "Password"), "");
    assert.equal((await page()).includes(smtpPassword), false);
  });

  test("a Check with a wrong password typed leaves delivery.json and the keyring item as they were", limit, async () => {
    const stored = fs.readFileSync(deliveryFile);
    await type(app, "Password", "not the password");
    await click(app, button("Check connection"));
    await waitForCheck(app, checkMail, /^The mail server refused: The mail server refused the user name or password(: .+)?$/);
    assert.ok(fs.readFileSync(deliveryFile).equals(stored), "Metadata/delivery.json is unchanged");
    assert.equal(await keyringPassword(), smtpPassword, "the keyring item is unchanged");
    assert.equal(await fieldValue(app, "Password"), "not the password", "the password typed waits for a Save");
    await type(app, "Password", "");
    assert.equal(await checkResult(app, checkMail), "", "a change of the part takes the answer away");
  });

  test("a message queued in Mail is sent by a pass the app starts itself and arrives as typed", limit, async () => {
    online = await networkAvailable();
    const pageOnline = await app.execute("return navigator.onLine");
    console.log(`GIO's network monitor: ${online ? "available" : "unavailable"}; navigator.onLine: ${pageOnline}`);
    const queuedBefore = await queuedSyncMetric(app);
    const countsBefore = await mailboxCounts(app);
    assert.equal(countsBefore.Outbox, 0);
    assert.equal(countsBefore.Sent, 0);
    const { started: startedBefore } = await recorded(app);

    const message = {
      to: "Ana Example <ana@example.org>",
      subject: "Grüße aus Köln \u2014 café, 東京",
      body: `Hallo Ana,\nüber die Straße: naïve façade, 東京タワー \u2713\n\n  two spaces in front, = and =3D, a long line: ${"x".repeat(90)}\nLast line without a break`,
    };
    const outcome = await queueAndDeliver(message);
    assert.deepEqual(outcome, { sent: 1, uploaded: 0, failed: 0, retrying: 0, unconfirmed: 0, conflicts: 0, firstFailure: "", stopped: "" });
    const { started, notices } = await recorded(app);
    assert.equal(started, startedBefore + 1, "one pass started");
    // The notice showed what the pass did. It is not asked to show it still: when the pass
    // ends before the Mail view's own refresh after queueing, "Message queued in offline
    // outbox" comes after it and stays (workspaceStore.ts, queueMessage), as seen here in
    // about one run of two.
    assert.ok(notices.includes("Sent 1 message"), `the notice said "Sent 1 message" (it said ${JSON.stringify(notices)})`);

    const title = jobTitle(message.subject);
    await open(app, "Sync");
    await waitFor(async () => (await jobRowState(app, title)) === "Sent", { what: `the row of ${title} to say Sent` });
    assert.deepEqual(await jobRowButtons(app, title), [], "a sent job has no buttons");

    // At the server: one message, from the account to Ana, CRLF line ends only, 7-bit, and
    // the subject and body decode to what was typed.
    const arrived = smtp.messages();
    assert.equal(arrived.length, 1);
    const [{ bytes, envelope }] = arrived;
    assert.equal(envelope.mail_from, demoAccount.email);
    assert.deepEqual(envelope.rcpt_tos, ["ana@example.org"]);
    assert.ok(bytes.every((b) => b < 0x80), "the message is 7-bit");
    const text = bytes.toString("latin1");
    assert.equal(/(?<!\r)\n/.test(text), false, "every line ends in CRLF");
    assert.equal(/\r(?!\n)/.test(text), false, "no bare CR");
    const read = readMessage(bytes);
    assert.equal(read.subject, message.subject);
    assert.equal(read.body, message.body.replaceAll("\n", "\r\n"));
    assert.match(read.headers.get("content-type"), /^text\/plain; charset=utf-8$/i);
    assert.equal(read.headers.get("content-transfer-encoding"), "quoted-printable");
    assert.equal(read.headers.get("from"), demoAccount.email);
    assert.equal(read.headers.get("x-mirovane-offline"), undefined, "the workspace's own marker stays home");
    assert.equal(`<${read.headers.get("message-id").replace(/^<|>$/g, "")}>`, envelope.message_id);

    // The Workspace view no longer counts it as queued; it moved from Outbox to Sent.
    assert.equal(await queuedSyncMetric(app), queuedBefore);
    assert.deepEqual(await mailboxCounts(app), { ...countsBefore, Outbox: 0, Sent: 1 });
    const sentCopy = fs.readdirSync(path.join(root, "Mail", "Sent"));
    assert.deepEqual(sentCopy, [`${stemOf(message.subject)}.eml`]);
    assert.ok(fs.readFileSync(path.join(root, "Mail", "Sent", sentCopy[0])).equals(bytes), "Sent holds the message as it went out");
  });

  test("a recipient the server refuses leaves the job Failed, with Retry", limit, async () => {
    const countsBefore = await mailboxCounts(app);
    const queuedBefore = await queuedSyncMetric(app);
    const message = { to: "reject-bob@example.org", subject: "Refused at the door", body: "This one is refused." };
    const outcome = await queueAndDeliver(message);
    assert.equal(outcome.failed, 1);
    assert.match(outcome.firstFailure, /^The mail server refused a recipient \(550\)/);
    const title = jobTitle(message.subject);
    await open(app, "Sync");
    await waitFor(async () => (await jobRowState(app, title)) === "Failed", { what: `the row of ${title} to say Failed` });
    assert.deepEqual(await jobRowButtons(app, title), [
      ["Retry", `Retry ${title}`],
      ["Remove", `Remove ${title}`],
    ]);
    const { notices } = await recorded(app);
    assert.ok(
      notices.some((text) => text.startsWith("1 message could not be sent: The mail server refused a recipient (550)")),
      `the notice said why (it said ${JSON.stringify(notices.slice(-3))})`,
    );
    assert.equal(smtp.messages().length, 1, "nothing more arrived");
    const refusals = smtp.events().filter((e) => e.event === "rcpt" && e.address === "reject-bob@example.org");
    assert.deepEqual(refusals.map((e) => e.code), [550]);

    // It stays in the Outbox and counts as queued work.
    assert.equal(await queuedSyncMetric(app), queuedBefore + 1);
    assert.deepEqual(await mailboxCounts(app), { ...countsBefore, Outbox: countsBefore.Outbox + 1 });

    // Retry tries it again, and the server refuses it again.
    const { finished: before } = await recorded(app);
    await open(app, "Sync");
    await click(app, `//button[@aria-label='Retry ${title}']`);
    const finished = (await passesAfter(app, before.length, { ...passLimit, what: "the pass after Retry to end" })).at(-1);
    assert.equal(finished.failed, 1);
    await waitFor(async () => (await jobRowState(app, title)) === "Failed", { what: `the row of ${title} to say Failed again` });
    assert.equal(smtp.events().filter((e) => e.event === "rcpt" && e.address === "reject-bob@example.org").length, 2);
  });

  test("a message the server never confirmed is Not confirmed; Mark as sent makes it Sent", limit, async () => {
    const countsBefore = await mailboxCounts(app);
    const queuedBefore = await queuedSyncMetric(app);
    const message = { to: "drop-after-body-carol@example.org", subject: "Lost reply", body: "The server keeps this one but never says so." };
    const outcome = await queueAndDeliver(message);
    assert.equal(outcome.unconfirmed, 1);
    const title = jobTitle(message.subject);
    await open(app, "Sync");
    await waitFor(async () => (await jobRowState(app, title)) === "Not confirmed", {
      what: `the row of ${title} to say Not confirmed`,
    });
    assert.deepEqual(await jobRowButtons(app, title), [
      ["Send again", `Send again: ${title}`],
      ["Mark as sent", `Mark as sent: ${title}`],
    ]);
    const { notices } = await recorded(app);
    assert.ok(notices.includes("1 message may have been sent; check it in Sync"), `notices ${JSON.stringify(notices.slice(-3))}`);
    // The server did keep it.
    const arrived = smtp.messages();
    assert.equal(arrived.length, 2);
    assert.equal(readMessage(arrived[1].bytes).subject, message.subject);

    await click(app, `//button[@aria-label='Mark as sent: ${title}']`);
    await waitForNotice(app, `${title} marked as sent`);
    await waitFor(async () => (await jobRowState(app, title)) === "Sent", { what: `the row of ${title} to say Sent` });
    assert.deepEqual(await jobRowButtons(app, title), []);
    assert.equal(smtp.messages().length, 2, "marking sent sends nothing");
    assert.equal(await queuedSyncMetric(app), queuedBefore);
    assert.deepEqual(await mailboxCounts(app), { ...countsBefore, Sent: countsBefore.Sent + 1 });
  });

  test("the password is in no file of the home and not in the app's output", limit, async () => {
    await assertOnlyInKeyring(app, { secret: smtpPassword, item: "delivery-mail-password", home, output });
    app = undefined;
  });
});
