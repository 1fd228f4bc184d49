// Everyday work in the real window, signed in against the portal stand-in: Find in Files and
// Mail, Rename and Move to Trash from a document's row with the Undo beside the notice, drafts
// saved, edited, queued and discarded from the Mail view, and a message that cannot be edited
// while the SMTP fixture (tests/fixtures/smtp) holds it in the middle of being sent. Each step
// is checked on the page and on disk: the workspace's folders, its sync queue and the Trash of
// the test's own home. Run inside tests/with-session.sh under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { Driver, Keys, appBinary, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import {
  button, click, dismissToast, field, find, open, removeHome, replaceText, stopAll, toast, type, waitForNotice,
} from "./lib/ui.mjs";
import { readMessage, startSmtpFixture } from "./lib/smtp.mjs";
import { audit, axeVersion, describeViolations } from "./lib/axe.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const run = promisify(execFile);
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const home = makeOwnHome("mirovane-everyday-home-");
const root = path.join(home, "Documents", "Mirovane Offline Workspace");
const documentsDir = path.join(root, "Documents");
const draftsDir = path.join(root, "Mail", "Drafts");
const outboxDir = path.join(root, "Mail", "Outbox");
const sentDir = path.join(root, "Mail", "Sent");
const queueDir = path.join(root, "SyncQueue");
// GIO's Trash of this home: the workspace lies on the same file system as the home.
const trashDir = path.join(process.env.XDG_DATA_HOME, "Trash");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-everyday-e2e-"));

// The draft every workspace starts with (initialize.cpp), as the Mail view names it.
const welcomeDraft = ["Draft from Mirovane Offline", "Draft"];

// The documents the workspace starts with, newest first (as the Files view lists them).
const startDocuments = [
  ["Café plan.odt", "the café's plan"],
  ["Cafeteria menu.odt", "soup, bread"],
  ["Budget 2027.ods", "numbers"],
  ["Plan B notes.odt", "if it rains"],
  ["Zoë's planning.odt", "dates"],
];

// A step that hangs fails instead of holding up the run; a step takes seconds.
const limit = { timeout: 180_000 };

// --- What the page and the disk show -------------------------------------------------------

const findField = "//input[@aria-label='Find']";
const labelled = (label) => `//button[@aria-label=${JSON.stringify(label)}]`;

/** The names of the rows of the documents' list, in order. */
const documentRows = (app) =>
  app.execute("return [...document.querySelectorAll('.document-row strong')].map((e) => e.textContent)");

/** Where the view's heading, the status notice and each document row stand on the page, rounded to a pixel. */
const placesOnPage = (app) =>
  app.execute(`const place = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top + scrollY), Math.round(r.width), Math.round(r.height)]; };
    return { heading: place(document.querySelector('h1')), notice: place(document.querySelector('.notice')),
             rows: [...document.querySelectorAll('.document-row')].map((row) => [row.querySelector('strong').textContent, ...place(row)]) };`);

/** What the list shows instead of rows, or null. */
const emptyState = (app) => app.execute("return document.querySelector('.empty-state')?.textContent ?? null");

/** The rows of Drafts and the Outbox in the Mail view: name, state and each button's state. */
const messageRows = (app) =>
  app.execute(`return [...document.querySelectorAll('.message-row')].map((row) => ({
    name: row.querySelector('strong').textContent,
    state: row.querySelector('.message-state').textContent,
    buttons: [...row.querySelectorAll('button')].map((b) => ({ label: b.getAttribute('aria-label'), disabled: b.disabled, title: b.getAttribute('title') })),
  }))`);

async function fieldValue(app, caption) {
  return app.execute("return arguments[0].value", [{ [ELEMENT]: await find(app, field(caption)) }]);
}

const compose = async (app) => ({
  to: await fieldValue(app, "To"),
  subject: await fieldValue(app, "Subject"),
  body: await fieldValue(app, "Message"),
});

/** The files of a folder, sorted; hidden and temporary ones left out. */
const filesIn = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => !name.startsWith(".")).sort() : []);

/** The Trash's items that came from `original`: their names in Trash/files. */
function trashedFrom(original) {
  const info = path.join(trashDir, "info");
  if (!fs.existsSync(info)) return [];
  return fs
    .readdirSync(info)
    .filter((name) => name.endsWith(".trashinfo"))
    .filter((name) => {
      const line = fs.readFileSync(path.join(info, name), "utf8").split("\n").find((l) => l.startsWith("Path="));
      return line !== undefined && decodeURIComponent(line.slice(5)) === original;
    })
    .map((name) => name.slice(0, -".trashinfo".length));
}

/** The mail_send jobs of the sync queue: title, state and message file. */
function mailJobs() {
  return filesIn(queueDir)
    .filter((name) => name.endsWith(".json"))
    .map((name) => JSON.parse(fs.readFileSync(path.join(queueDir, name), "utf8")))
    .filter((job) => job.kind === "mail_send")
    .map(({ title, state, message }) => ({ title, state, message: message ?? "" }));
}

/** "New message", when the form edits a draft (only then is it offered): the form empties. */
async function newMessage(app) {
  const offered = await app.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'New message')");
  if (offered) {
    await click(app, button("New message"));
  } else {
    // A form that edits no draft is emptied by hand.
    for (const caption of ["To", "Subject", "Message"]) await type(app, caption, "");
  }
  await waitFor(async () => JSON.stringify(await compose(app)) === JSON.stringify({ to: "", subject: "", body: "" }), {
    what: "an empty form",
  });
}

/** The names and states of the Mail view's rows, as JSON, for comparing. */
const listed = async (app) => JSON.stringify((await messageRows(app)).map((row) => [row.name, row.state]));

/** Types into the Find field (left empty first) as a user does, key by key. */
async function findText(app, text) {
  await replaceText(app, await find(app, findField), text);
}

describe("everyday work: Find, Rename, Trash and Undo, drafts", { timeout: 900_000 }, () => {
  let portal;
  let driver;
  let app;
  let smtp;
  let documentOrder;

  before(async () => {
    portal = createPortal();
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    const portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
    // Each document a minute older than the one before, so that the list's order is known.
    fs.mkdirSync(documentsDir, { recursive: true });
    const now = Date.now();
    startDocuments.forEach(([name, text], i) => {
      const file = path.join(documentsDir, name);
      fs.writeFileSync(file, text);
      const time = new Date(now - i * 60_000);
      fs.utimesSync(file, time, time);
    });
    // Signed in: a token from the stand-in, stored by the app's own command line.
    const login = await (
      await fetch(`${portalUrl}/api/portal/offline/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, deviceId: "mow-everyday" }),
      })
    ).json();
    await run(appBinary(), ["invoke", "save_cloud_session", JSON.stringify({ session: { ...login, baseUrl: portalUrl, savedAt: 0 } })]);
    driver = await Driver.start();
    app = await driver.newSession();
    await app.waitForLoad();
    await app.setTimeouts({ script: 20_000 });
    await waitForNotice(app, "Local workspace ready", 60_000);
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    smtp?.release();
    await smtp?.stop();
    await removeHome(home);
    fs.rmSync(work, { recursive: true, force: true });
  });

  test("Find in Files narrows the documents by every word, ignoring case and accents, in their order", limit, async () => {
    await open(app, "Files");
    documentOrder = await waitFor(
      async () => {
        const rows = await documentRows(app);
        return startDocuments.every(([name]) => rows.includes(name)) && rows;
      },
      { what: "the documents listed" },
    );
    assert.deepEqual(
      documentOrder.filter((name) => startDocuments.some(([n]) => n === name)),
      startDocuments.map(([name]) => name),
      "newest first",
    );
    const input = await find(app, findField);
    assert.equal(await app.execute("return arguments[0].placeholder", [{ [ELEMENT]: input }]), "Find in Files");

    await findText(app, "cafe PLAN");
    await waitFor(async () => JSON.stringify(await documentRows(app)) === JSON.stringify(["Café plan.odt"]), {
      what: "only Café plan.odt for “cafe PLAN”",
    });

    // One word: every row that holds it, in the list's own order.
    await findText(app, "PLAN");
    const planned = documentOrder.filter((name) => name.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().includes("plan"));
    assert.deepEqual(planned, ["Café plan.odt", "Plan B notes.odt", "Zoë's planning.odt"]);
    await waitFor(async () => JSON.stringify(await documentRows(app)) === JSON.stringify(planned), { what: "the rows holding “plan”" });

    await findText(app, "zoe PLANNING");
    await waitFor(async () => JSON.stringify(await documentRows(app)) === JSON.stringify(["Zoë's planning.odt"]), {
      what: "Zoë's planning.odt for “zoe PLANNING”",
    });

    await findText(app, "plan nowhere");
    await waitFor(async () => (await emptyState(app)) === "No matches for \u201cplan nowhere\u201d", { what: "the no-matches text" });
    assert.deepEqual(await documentRows(app), []);

    // Escape empties the field, every row comes back, and the focus stays in the field.
    await app.pressKeys(Keys.escape);
    await waitFor(async () => JSON.stringify(await documentRows(app)) === JSON.stringify(documentOrder), { what: "every row back after Escape" });
    assert.equal(await app.execute("return arguments[0].value", [{ [ELEMENT]: input }]), "");
    assert.equal(await app.execute("return document.activeElement === arguments[0]", [{ [ELEMENT]: input }]), true);
  });

  test("Rename from a row renames the file on disk; a name already taken is refused and nothing changes", limit, async () => {
    await open(app, "Files");
    await click(app, labelled("Rename Budget 2027.ods"));
    const renameField = await find(app, "//input[@aria-label='New name for Budget 2027.ods']");
    // The field starts with the name without its extension, selected, and has the focus.
    assert.deepEqual(
      await app.execute(
        "const f = arguments[0]; return [f.value, document.activeElement === f, f.value.slice(f.selectionStart, f.selectionEnd)]",
        [{ [ELEMENT]: renameField }],
      ),
      ["Budget 2027", true, "Budget 2027"],
    );
    await replaceText(app, renameField, `Budget final${Keys.enter}`);
    await waitForNotice(app, "Renamed Budget 2027.ods to Budget final.ods");
    assert.equal(fs.existsSync(path.join(documentsDir, "Budget 2027.ods")), false);
    assert.equal(fs.readFileSync(path.join(documentsDir, "Budget final.ods"), "utf8"), "numbers");
    await waitFor(
      async () => {
        const rows = await documentRows(app);
        return rows.includes("Budget final.ods") && !rows.includes("Budget 2027.ods");
      },
      { what: "the row under its new name" },
    );

    // A name another document has: refused with the reason, the disk as it was.
    const before = filesIn(documentsDir).map((name) => [name, fs.readFileSync(path.join(documentsDir, name), "utf8")]);
    await click(app, labelled("Rename Cafeteria menu.odt"));
    const second = await find(app, "//input[@aria-label='New name for Cafeteria menu.odt']");
    await replaceText(app, second, `Plan B notes${Keys.enter}`);
    await waitForNotice(app, "Could not rename Cafeteria menu.odt: A file named Plan B notes.odt already exists");
    assert.deepEqual(
      filesIn(documentsDir).map((name) => [name, fs.readFileSync(path.join(documentsDir, name), "utf8")]),
      before,
    );
    // The field stays for another try; Escape leaves it and the row keeps its name.
    assert.equal(await app.execute("return arguments[0].isConnected && arguments[0].value", [{ [ELEMENT]: second }]), "Plan B notes");
    await app.pressKeys(Keys.escape);
    await waitFor(async () => (await documentRows(app)).includes("Cafeteria menu.odt"), { what: "the row back under its name" });
    documentOrder = await documentRows(app);
  });

  test("Move to Trash sends the file to the home's Trash and Undo puts it back as it was", limit, async () => {
    await open(app, "Files");
    const name = "Plan B notes.odt";
    const original = path.join(documentsDir, name);
    const content = fs.readFileSync(original);
    await click(app, labelled(`Move ${name} to Trash`));
    await waitForNotice(app, `${name} moved to the Trash`);
    assert.equal(fs.existsSync(original), false);
    const [trashed] = trashedFrom(original);
    assert.ok(trashed, `${name} is in ${trashDir}`);
    assert.ok(fs.readFileSync(path.join(trashDir, "files", trashed)).equals(content));
    await waitFor(async () => !(await documentRows(app)).includes(name), { what: "the row gone" });
    assert.equal(await toast(app), `${name} moved to the Trash`);

    await click(app, button("Undo"));
    await waitForNotice(app, `${name} is back`);
    assert.ok(fs.readFileSync(original).equals(content), "the same content under the same name");
    assert.deepEqual(trashedFrom(original), [], "no longer in the Trash");
    assert.equal(fs.existsSync(path.join(trashDir, "files", trashed)), false);
    await waitFor(async () => JSON.stringify(await documentRows(app)) === JSON.stringify(documentOrder), {
      what: "the row back in its place",
    });
    assert.equal(await toast(app), null, "the Undo is gone once used");
  });

  test("the Undo toast moves nothing: rows, notice and heading stay where they are while it shows and when Escape dismisses it", limit, async () => {
    await open(app, "Files");
    const name = "Toast probe.odt";
    fs.writeFileSync(path.join(documentsDir, name), "PK\u0003\u0004");
    await waitFor(async () => (await documentRows(app)).includes(name), { what: "the probe's row" });
    await click(app, labelled(`Move ${name} to Trash`));
    await waitForNotice(app, `${name} moved to the Trash`);
    await waitFor(async () => !(await documentRows(app)).includes(name), { what: "the probe's row gone" });
    assert.equal(await toast(app), `${name} moved to the Trash`);
    const shown = await placesOnPage(app);
    // The toast stands over the page, outside its flow.
    assert.equal(await app.execute("return getComputedStyle(document.querySelector('.toast-layer')).position"), "fixed");
    await app.execute("document.querySelector('h1').focus()");
    await app.pressKeys(Keys.escape);
    await waitFor(async () => (await toast(app)) === null, { what: "the toast dismissed by Escape" });
    assert.deepEqual(await placesOnPage(app), shown, "nothing moved when the toast went");
    assert.equal(trashedFrom(path.join(documentsDir, name)).length, 1, "dismissed, the Undo put nothing back");
  });

  test("Undo is refused when the name was taken meanwhile: the new file stays, the old one stays in the Trash", limit, async () => {
    await open(app, "Files");
    const name = "Café plan.odt";
    const original = path.join(documentsDir, name);
    const content = fs.readFileSync(original);
    await click(app, labelled(`Move ${name} to Trash`));
    await waitForNotice(app, `${name} moved to the Trash`);
    const [trashed] = trashedFrom(original);
    assert.ok(trashed, `${name} is in the Trash`);

    // Another program writes a new file under the name; the Undo is pressed at once (it is
    // offered for 10 seconds).
    fs.writeFileSync(original, "a new plan");
    await click(app, button("Undo"));
    await waitForNotice(app, `Could not put ${name} back: A file named ${name} already exists`);
    assert.equal(fs.readFileSync(original, "utf8"), "a new plan", "the new file is untouched");
    assert.deepEqual(trashedFrom(original), [trashed], "the trashed one is still in the Trash");
    assert.ok(fs.readFileSync(path.join(trashDir, "files", trashed)).equals(content));
  });

  test("Save draft writes a draft; Edit fills the form; saving again updates the same file; Queue moves it to the Outbox", limit, async () => {
    await open(app, "Mail");
    await waitFor(async () => (await listed(app)) === JSON.stringify([welcomeDraft]), { what: "the welcome draft listed" });
    assert.deepEqual(filesIn(draftsDir), ["Welcome draft.eml"]);
    await type(app, "To", "ana@example.org");
    await type(app, "Subject", "Quarterly figures");
    await type(app, "Message", `First line${Keys.enter}Second line`);
    await click(app, button("Save draft"));
    await waitForNotice(app, "Draft saved");
    assert.deepEqual(filesIn(draftsDir), ["Quarterly figures.eml", "Welcome draft.eml"]);
    const draftPath = path.join(draftsDir, "Quarterly figures.eml");
    const saved = fs.readFileSync(draftPath, "utf8");
    assert.match(saved, /^X-Mirovane-Offline: draft$/m);
    assert.match(saved, /^To: ana@example\.org$/m);
    assert.match(saved, /^Subject: Quarterly figures$/m);
    assert.ok(saved.includes("First line") && saved.includes("Second line"));
    await waitFor(
      async () => {
        const rows = JSON.parse(await listed(app));
        return rows.length === 2 && rows.some(([name, state]) => name === "Quarterly figures" && state === "Draft");
      },
      { what: "the draft in the list" },
    );

    // A new message empties the form; Edit on the draft fills it again.
    await newMessage(app);
    await click(app, labelled("Edit Quarterly figures"));
    await waitFor(
      async () =>
        JSON.stringify(await compose(app)) ===
        JSON.stringify({ to: "ana@example.org", subject: "Quarterly figures", body: "First line\nSecond line" }),
      { what: "the draft in the form" },
    );

    // Saved again: the same file, changed; no second draft.
    await type(app, "Message", `First line${Keys.enter}Second line, revised`);
    await click(app, button("Save draft"));
    await waitFor(() => fs.readFileSync(draftPath, "utf8").includes("Second line, revised"), { what: "the draft rewritten" });
    await waitForNotice(app, "Draft saved");
    assert.deepEqual(filesIn(draftsDir), ["Quarterly figures.eml", "Welcome draft.eml"]);

    // Queued: the form empties and the message waits in Drafts while its Undo shows; once the
    // toast is closed it goes out of Drafts, into the Outbox with its job.
    await click(app, button("Queue message"));
    await waitFor(async () => (await toast(app)) === "The message goes to the outbox when this closes", { what: "the Undo toast" });
    assert.deepEqual(await compose(app), { to: "", subject: "", body: "" });
    assert.deepEqual(filesIn(draftsDir), ["Quarterly figures.eml", "Welcome draft.eml"]);
    assert.deepEqual(filesIn(outboxDir), []);
    await dismissToast(app);
    await waitForNotice(app, "Message queued in offline outbox");
    assert.deepEqual(filesIn(draftsDir), ["Welcome draft.eml"]);
    assert.deepEqual(filesIn(outboxDir), ["Quarterly figures.eml"]);
    const queued = fs.readFileSync(path.join(outboxDir, "Quarterly figures.eml"), "utf8");
    assert.match(queued, /^X-Mirovane-Offline: queued$/m);
    assert.ok(queued.includes("Second line, revised"));
    assert.deepEqual(
      mailJobs().map(({ title, state }) => ({ title, state })),
      [{ title: "Send Quarterly figures", state: "queued" }],
    );
    await waitFor(async () => (await listed(app)) === JSON.stringify([welcomeDraft, ["Quarterly figures", "Queued"]]), {
      what: "the message listed in the Outbox, after Drafts",
    });
    assert.deepEqual(await compose(app), { to: "", subject: "", body: "" });
  });

  test("Discard on a queued message moves it to the Trash without its job; Undo puts it back", limit, async () => {
    await open(app, "Mail");
    const original = path.join(outboxDir, "Quarterly figures.eml");
    const content = fs.readFileSync(original);
    await click(app, labelled("Discard Quarterly figures"));
    await waitForNotice(app, "Quarterly figures moved to the Trash");
    assert.deepEqual(filesIn(outboxDir), []);
    assert.deepEqual(mailJobs(), [], "its job went with it");
    const [trashed] = trashedFrom(original);
    assert.ok(trashed, "the message is in the Trash");
    await waitFor(async () => (await listed(app)) === JSON.stringify([welcomeDraft]), { what: "the message gone from the list" });

    await click(app, button("Undo"));
    await waitForNotice(app, "Quarterly figures is back");
    assert.ok(fs.readFileSync(original).equals(content), "the same message in the Outbox");
    assert.deepEqual(trashedFrom(original), []);
    await waitFor(async () => (await listed(app)) === JSON.stringify([welcomeDraft, ["Quarterly figures", "Queued"]]), {
      what: "the message listed again",
    });
  });

  test("Find in Mail narrows the messages by subject and recipient, ignoring case and accents", limit, async () => {
    await open(app, "Mail");
    for (const [to, subject] of [
      ["zoe@example.org", "Résumé for Zoë"],
      ["bo@example.org", "Lunch plans"],
    ]) {
      await newMessage(app);
      await type(app, "To", to);
      await type(app, "Subject", subject);
      await type(app, "Message", `About ${subject}`);
      await click(app, button("Save draft"));
      await waitFor(async () => (await messageRows(app)).some((row) => row.name === subject), { what: `the draft ${subject}` });
    }
    await newMessage(app);
    const all = (await messageRows(app)).map((row) => row.name);
    assert.deepEqual([...all].sort(), ["Draft from Mirovane Offline", "Lunch plans", "Quarterly figures", "Résumé for Zoë"]);
    assert.equal(await app.execute("return arguments[0].placeholder", [{ [ELEMENT]: await find(app, findField) }]), "Find in Mail");

    const shown = async () => JSON.stringify((await messageRows(app)).map((row) => row.name));
    await findText(app, "RESUME zoe");
    await waitFor(async () => (await shown()) === JSON.stringify(["Résumé for Zoë"]), { what: "Résumé for Zoë for “RESUME zoe”" });
    // By recipient; the order is the list's.
    await findText(app, "example.org");
    const toExample = all.filter((name) => name !== welcomeDraft[0]);
    await waitFor(async () => (await shown()) === JSON.stringify(toExample), { what: "the messages to example.org" });
    await findText(app, "ana@example");
    await waitFor(async () => (await shown()) === JSON.stringify(["Quarterly figures"]), { what: "the message to Ana" });
    await findText(app, "figures lunch");
    await waitFor(async () => (await emptyState(app)) === "No matches for \u201cfigures lunch\u201d", { what: "the no-matches text" });
    await app.pressKeys(Keys.escape);
    await waitFor(async () => (await shown()) === JSON.stringify(all), { what: "every message back after Escape" });
    assert.equal(await app.execute("return document.activeElement?.getAttribute('aria-label')"), "Find");
    // The list, its rows and the form's buttons as assistive technology meets them.
    const violations = await audit(app);
    assert.equal(violations.length, 0, `axe ${axeVersion} found:\n${describeViolations(violations)}`);
  });

  test("a message being sent cannot be edited or discarded, and says why; released, it ends in Sent", limit, async () => {
    smtp = await startSmtpFixture(path.join(work, "smtp"), { security: "none", hold: true });
    // Delivery through the fixture, stored by the command line: no pass starts by itself.
    const settings = { mail: { host: "127.0.0.1", port: smtp.port, security: "none", username: "", from: "", caFile: "" } };
    await run(appBinary(), ["invoke", "save_delivery_settings", JSON.stringify({ settings })]);
    const title = "Send Quarterly figures";
    const syncRowState = () =>
      app.execute(
        `const row = [...document.querySelectorAll('.sync-row')].find((r) => r.querySelector('strong')?.textContent === arguments[0]);
         return row ? row.querySelector('.sync-state').textContent : null;`,
        [title],
      );

    await open(app, "Sync");
    await click(app, button("Sync now"));
    await waitFor(() => smtp.events().some((e) => e.event === "held"), { timeout: 60_000, what: "the message held at the server" });
    await waitFor(async () => (await syncRowState()) === "Sending", { what: `the row of ${title} to say Sending` });

    await open(app, "Mail");
    const expected = [
      { label: "Edit Quarterly figures", disabled: true, title: "Being sent now" },
      { label: "Discard Quarterly figures", disabled: true, title: "Being sent now" },
    ];
    const row = async () => (await messageRows(app)).find((r) => r.name === "Quarterly figures");
    let seen;
    await waitFor(
      async () => {
        seen = await row();
        const buttons = seen?.buttons.map(({ label, disabled, title }) => ({ label, disabled, title }));
        return JSON.stringify(buttons) === JSON.stringify(expected);
      },
      { what: "Edit and Discard disabled while it is sent" },
    ).catch((error) => {
      throw new Error(`${error.message}; the row: ${JSON.stringify(seen)}; jobs ${JSON.stringify(mailJobs())}`);
    });
    assert.equal((await row()).state, "Sending");
    // Their accessible description is the reason.
    const description = await app.execute(
      "const b = document.querySelector('button[aria-label=\"Edit Quarterly figures\"]'); return b.title",
    );
    assert.equal(description, "Being sent now");

    // Pressing Edit does nothing: the form, the Outbox and Drafts stay as they were.
    const form = await compose(app);
    const drafts = filesIn(draftsDir);
    try {
      await click(app, labelled("Edit Quarterly figures"));
    } catch (error) {
      // The driver may refuse to click a disabled button; neither can a user.
      if (!/not interactable|intercepted/.test(error.message)) throw error;
    }
    await app.execute("document.querySelector('button[aria-label=\"Edit Quarterly figures\"]').click()");
    assert.deepEqual(await compose(app), form);
    assert.deepEqual(filesIn(draftsDir), drafts);
    assert.deepEqual(filesIn(outboxDir), ["Quarterly figures.eml"]);
    assert.equal(mailJobs().find((job) => job.title === title)?.state, "sending");

    smtp.release();
    await waitFor(() => filesIn(sentDir).includes("Quarterly figures.eml"), { timeout: 60_000, what: "the message in Sent" });
    await waitFor(() => mailJobs().find((job) => job.title === title)?.state === "sent", { what: "its job sent" });
    await waitFor(async () => (await row()) === undefined, { what: "the message gone from the Outbox's list" });
    assert.deepEqual(filesIn(outboxDir), []);
    const arrived = smtp.messages();
    assert.equal(arrived.length, 1);
    const read = readMessage(arrived[0].bytes);
    assert.equal(read.subject, "Quarterly figures");
    assert.equal(read.body, "First line\r\nSecond line, revised");
    await open(app, "Sync");
    await waitFor(async () => (await syncRowState()) === "Sent", { what: `the row of ${title} to say Sent` });
  });

  test("a draft queued once delivery is set up goes out by itself, as a new message does", limit, async () => {
    const { length: before } = smtp.messages();
    await open(app, "Mail");
    await click(app, labelled("Edit Lunch plans"));
    await waitFor(async () => (await fieldValue(app, "Subject")) === "Lunch plans", { what: "the draft in the form" });
    await click(app, button("Queue message"));
    // Held while its Undo shows: in Drafts, nothing for a pass to take, nothing at the server.
    await waitFor(async () => (await toast(app)) !== null, { what: "the Undo toast" });
    assert.ok(filesIn(draftsDir).includes("Lunch plans.eml"));
    assert.equal(filesIn(outboxDir).length, 0);
    assert.equal(smtp.messages().length, before);
    // Once its ten seconds are over (a minute allows for a loaded machine), a pass starts
    // without Sync now (sync_schedule.cpp) and delivers it.
    await waitFor(async () => (await toast(app)) === null, { timeout: 60_000, what: "the toast's ten seconds over" });
    await waitFor(() => filesIn(sentDir).includes("Lunch plans.eml"), { timeout: 60_000, what: "Lunch plans in Sent" });
    // Filed in Sent first, then taken out of the Outbox.
    await waitFor(() => filesIn(outboxDir).length === 0, { what: "the Outbox emptied" });
    const arrived = smtp.messages();
    assert.equal(arrived.length, before + 1);
    assert.equal(readMessage(arrived.at(-1).bytes).subject, "Lunch plans");
  });
});
