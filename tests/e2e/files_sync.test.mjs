// Files sync end to end: the real window signs in to the portal stand-in, which names a WebDAV
// folder of the Apache fixture (tests/fixtures/webdav/apache_dav.sh) on the loopback address as
// the account's file storage; the Delivery panel's File storage part takes it from the
// session, the password typed there goes to the keyring, and the check connects. A document
// created in Office is uploaded by a pass the app starts itself and compared byte for byte at
// the server; an edit saved from outside (a new package written to a temporary file and renamed
// over the document, as an office suite saves) is seen by the live workspace and uploaded over
// the version uploaded last (If-Match); an edit made while the server's copy was changed behind
// the app's back goes up as a conflict copy, the server's version left as it was. At the end
// the password is searched for in every file of the home and in the app's output. Run inside
// tests/with-session.sh under xvfb-run.
//
// The server runs plain HTTP (which the app allows only on loopback) so that nothing but the
// session fills the panel: a certificate to trust would have to be stored beforehand (the panel
// has no field for it). --etag-digest gives content ETags at once, so the If-Match the app sends
// can be worked out from the bytes it uploaded.
//
// The app starts passes by itself only while GIO's network monitor says the network is there;
// without it, "Sync now" starts them, as a user would (the run says which). The document a new
// workspace is seeded with goes to the storage too, once the storage is saved.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Driver, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import {
  button, click, explainMissingNotices, field, find, open, removeHome, replaceText, servePortal, signIn, stopAll, type, waitForCheck,
  waitForNotice,
} from "./lib/ui.mjs";
import { assertOnlyInKeyring, keepAppOutput, keyringItem, startWithOutput } from "./lib/secrets.mjs";
import {
  installRecorder, networkAvailable, passesAfter, placeholderOf, recorded, restartRowHistory, valueOf,
} from "./lib/delivery.mjs";
import { digestEtag, escapedName, startApacheDav } from "./lib/webdav.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const run = promisify(execFile);

const home = makeOwnHome("mirovane-files-home-");
const root = path.join(home, "Documents", "Mirovane Offline Workspace");
const documents = path.join(root, "Documents");

// The storage's password: made up for this run, so that finding it anywhere means it leaked.
const davPassword = `dav-${randomBytes(12).toString("base64url")}`;

// The server's folder (its credentials file among them) and the app's output live outside the
// home that is searched.
const output = keepAppOutput("mirovane-files-e2e-");
const work = output.dir;
// Searchable by others: where user namespaces are refused, Apache runs as nobody.
fs.chmodSync(work, 0o755);
const keyringPassword = () => keyringItem("delivery-files-password");
const deliveryFile = path.join(root, "Metadata", "delivery.json");
const checkStorageLabel = "Check connection to the storage";

// A pass is a child process that starts the executable, reads the workspace and talks to the
// server: well under a second when idle, and the live workspace waits for changes to settle
// (about a second) before it queues an edit. A loaded two-core machine has been seen to take
// several seconds to start a process; a minute only tells a hang from that.
const passLimit = { timeout: 60_000 };
// A step that hangs fails instead of holding up the run.
const limit = { timeout: 180_000 };

const title = "Quarterly report";
const documentName = `${title}.odt`;
const jobTitle = `Upload ${documentName}`;
// The document a new workspace is seeded with.
const welcomeName = "Welcome to Mirovane Offline.odt";

/**
 * Saves a new version of the OpenDocument package at `file` as an office suite does: the whole
 * package written again to a temporary name in the same folder ("lu….tmp", not a document
 * name), flushed, then renamed over the document. `paragraph` is added to its text. Returns
 * the new bytes.
 */
async function saveFromOutside(file, paragraph) {
  const program = String.raw`
import os, sys, zipfile
path, paragraph = sys.argv[1], sys.argv[2]
folder = os.path.dirname(path)
temp = os.path.join(folder, "lu%s.tmp" % os.urandom(4).hex())
with zipfile.ZipFile(path) as old, zipfile.ZipFile(temp, "w") as new:
    for info in old.infolist():
        data = old.read(info.filename)
        if info.filename == "content.xml":
            end = b"</office:text>"
            assert data.count(end) == 1, "content.xml has one office:text"
            data = data.replace(end, b"<text:p>" + paragraph.encode() + b"</text:p>" + end)
        new.writestr(info, data)
with open(temp, "rb+") as f:
    os.fsync(f.fileno())
os.replace(temp, path)
`;
  await run("/usr/bin/python3", ["-c", program, file, paragraph]);
  return fs.readFileSync(file);
}

/** "YYYY-MM-DD HHMM" in local time, as the app stamps a conflict copy. */
function stamp(date) {
  const two = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}${two(date.getMinutes())}`;
}

/** The stamps of every second from a second before `from` to `to` (Dates): the app reads the clock in whole seconds. */
function stampsBetween(from, to) {
  const out = new Set();
  for (let t = from.getTime() - 1000; t <= to.getTime() + 1000; t += 1000) out.add(stamp(new Date(t)));
  return out;
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// --- The page -----------------------------------------------------------------------------

/** A field of the Delivery panel's File storage part (the mail part has fields of the same captions). */
const storageField = (caption) =>
  `//fieldset[legend[normalize-space(.)='File storage']]//label[normalize-space(text())='${caption}']/input`;
const checkStorage = "//button[@aria-label='Check connection to the storage']";

/** The state the current view's row of the document `name` shows, or null when it lists none. */
function documentRowState(app, name) {
  return app.execute(
    `const row = [...document.querySelectorAll('.document-row')].find((r) => r.querySelector('strong')?.textContent === arguments[0]);
     return row ? row.querySelector(':scope > span').textContent : null;`,
    [name],
  );
}

/** The Sync view's rows of the jobs with this title, newest first: { state, detail }. */
function jobRows(app, title) {
  return app.execute(
    `return [...document.querySelectorAll('.sync-row')]
       .filter((r) => r.querySelector('strong')?.textContent === arguments[0])
       .map((r) => ({ state: r.querySelector('.sync-state').textContent, detail: r.querySelector('small').textContent }));`,
    [title],
  );
}

/** The job files of the document's uploads, oldest first. */
function uploadJobs() {
  return fs
    .readdirSync(path.join(root, "SyncQueue"))
    .filter((name) => name.endsWith(".json"))
    .map((name) => JSON.parse(fs.readFileSync(path.join(root, "SyncQueue", name), "utf8")))
    .filter((job) => job.kind === "file_upload" && job.title === jobTitle)
    .sort((a, b) => a.created_at - b.created_at || a.id.localeCompare(b.id));
}

describe("files sync to the account's WebDAV folder", { timeout: 900_000 }, () => {
  let dav;
  let portal;
  let portalUrl;
  let driver;
  let app;
  // Whether the app starts passes by itself here: only while GIO says the network is there.
  let online;
  // The bytes of each version of the document, as uploaded.
  const versions = [];

  /** Waits for the next pass to end (one that ends after `before` passes had); its outcome. */
  async function nextPass(before, what) {
    return (await passesAfter(app, before, { ...passLimit, what }))[before];
  }

  /**
   * Offline the app starts no pass by itself: once the Files row says local pending, "Sync
   * now" starts one, as a user would, and the Files view is shown again.
   */
  async function syncNowOnceLocalPending() {
    await waitFor(async () => (await recorded(app)).rows[documentName]?.includes("local pending"), {
      ...passLimit,
      what: "the row to say local pending",
    });
    await open(app, "Sync");
    await click(app, button("Sync now"));
    await open(app, "Files");
  }

  /** The requests the server logged from the `from`th on. */
  const requestsSince = (from) => dav.accessLog().slice(from);

  before(async () => {
    dav = await startApacheDav(path.join(work, "dav"), { user: demoAccount.email, password: davPassword, etagDigest: true });
    portal = createPortal({ webdav: dav.url });
    portalUrl = await servePortal(portal);
    explainMissingNotices(() => {
      const errors = output.stderrTail(800);
      const requests = dav.accessLog().slice(-8).map((e) => `${e.method} ${e.target} ${e.status}`);
      return `server's last requests [${requests.join(", ")}]; app's standard error ends ${JSON.stringify(errors)}`;
    });
    online = await networkAvailable();
    console.log(`GIO's network monitor: ${online ? "available" : "unavailable"}`);
    driver = await Driver.start();
    app = await startWithOutput(driver, output, installRecorder);
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await dav?.stop();
    await removeHome(home);
    fs.rmSync(work, { recursive: true, force: true });
  });

  test("signing in fills the File storage part from the session's WebDAV folder", limit, async () => {
    await signIn(app, portalUrl, demoAccount);

    await open(app, "Settings");
    await waitFor(async () => (await valueOf(app, storageField("Folder address"))) === dav.url, {
      what: "the File storage part filled in from the session",
    });
    assert.deepEqual(
      {
        url: await valueOf(app, storageField("Folder address")),
        username: await valueOf(app, storageField("User name")),
        password: await valueOf(app, storageField("Password")),
      },
      { url: dav.url, username: demoAccount.email, password: "" },
    );
    assert.equal(await placeholderOf(app, storageField("Password")), null, "no password is stored yet");
    // The portal names no submission server: the mail part stays empty.
    assert.equal(await valueOf(app, field("Mail server")), "");
    assert.equal(fs.existsSync(path.join(root, "Metadata", "delivery.json")), false, "nothing stored before Save");
    assert.deepEqual(dav.accessLog(), [], "nothing asked the server yet");
  });

  test("the saved password goes to the keyring only, and the storage accepts the check", limit, async () => {
    const { finished: before } = await recorded(app);
    const beforeSave = dav.accessLog().length;
    await replaceText(app, await find(app, storageField("Password")), davPassword);
    await click(app, button("Save"));
    await waitForNotice(app, "Delivery settings saved");
    assert.equal(await valueOf(app, storageField("Password")), "");
    assert.equal(await placeholderOf(app, storageField("Password")), "Stored \u2014 type to replace");
    assert.equal(await keyringPassword(), davPassword);
    const stored = JSON.parse(fs.readFileSync(path.join(root, "Metadata", "delivery.json"), "utf8"));
    assert.equal(stored.mail, null);
    // The pass the app starts on its own may already have probed the storage and remembered it.
    const { ifNoneMatch, ...saved } = stored.files;
    assert.deepEqual(saved, { url: dav.url, username: demoAccount.email, caFile: "", passwordStored: true });
    assert.ok(ifNoneMatch === undefined || (online && ifNoneMatch === "honoured"), `ifNoneMatch: ${ifNoneMatch}`);

    // The document the workspace was seeded with had no upload job: once a storage is set up,
    // the live workspace (which saw the settings file written) queues it, and a pass uploads it.
    if (online) {
      const outcome = await nextPass(before.length, `the pass that uploads ${welcomeName}`);
      assert.deepEqual(outcome, { sent: 0, uploaded: 1, failed: 0, retrying: 0, unconfirmed: 0, conflicts: 0, firstFailure: "", stopped: "" });
      assert.ok(dav.file(welcomeName)?.equals(fs.readFileSync(path.join(documents, welcomeName))), `${welcomeName} is at the server`);
    }

    // The storage is probed once, whoever asks first: a second PUT under a hidden name with
    // If-None-Match: * must not replace the first; then the probe is removed. Online the pass
    // above probed before uploading, and the check looks at the folder only.
    const probe = [
      ["PUT", "/dav/.mirovane-probe-…", 201, "*"],
      ["PUT", "/dav/.mirovane-probe-…", 412, "*"],
      ["DELETE", "/dav/.mirovane-probe-…", 204, "-"],
    ];
    const shown = (entries) =>
      entries
        .filter((e) => e.method === "PROPFIND" || e.target.includes(".mirovane-probe-"))
        .map((e) => [e.method, e.method === "PROPFIND" ? e.target : e.target.replace(/probe-[0-9a-f]+$/, "probe-…"), e.status, e.if_none_match]);
    if (online) {
      const byPass = shown(requestsSince(beforeSave)).filter(([method]) => method !== "PROPFIND");
      assert.deepEqual(byPass, probe, "the pass probed the storage before its first upload");
    }
    const from = dav.accessLog().length;
    await click(app, checkStorage);
    await waitForCheck(app, checkStorageLabel, "The storage accepted the connection");
    const checked = requestsSince(from);
    assert.deepEqual(
      shown(checked),
      online ? [["PROPFIND", "/dav/", 207, "-"]] : [["PROPFIND", "/dav/", 207, "-"], ...probe],
    );
    assert.equal(shown(checked).length, checked.length, "the check asked nothing else");
    assert.ok(checked.every((e) => e.user === demoAccount.email), "every request authenticated as the account");
    assert.equal(dav.names().some((name) => name.startsWith(".")), false, "the check left nothing on the server");
    const remembered = JSON.parse(fs.readFileSync(path.join(root, "Metadata", "delivery.json"), "utf8"));
    assert.equal(remembered.files.ifNoneMatch, "honoured");
  });

  test("a Check with a wrong password typed leaves delivery.json and the keyring item as they were", limit, async () => {
    await open(app, "Settings");
    const stored = fs.readFileSync(deliveryFile);
    await replaceText(app, await find(app, storageField("Password")), "not the password");
    await click(app, checkStorage);
    await waitForCheck(app, checkStorageLabel, "The storage refused: The storage refused the user name or password");
    assert.ok(fs.readFileSync(deliveryFile).equals(stored), "Metadata/delivery.json is unchanged");
    assert.equal(await keyringPassword(), davPassword, "the keyring item is unchanged");
    await replaceText(app, await find(app, storageField("Password")), "");
  });

  test("a document created in Office is uploaded by a pass the app starts itself", limit, async () => {
    const { finished: before } = await recorded(app);
    const from = dav.accessLog().length;

    await open(app, "Office");
    await type(app, "File name", title);
    await click(app, "//div[@aria-label='Document type']/button[normalize-space(.)='Text']");
    await click(app, button("Create file"));
    // Its notice is not shown when a pass's notice came meanwhile (the later event's shows),
    // so the file itself tells that it was made.
    const file = path.join(documents, documentName);
    await waitFor(() => fs.existsSync(file), { what: `${documentName} in Documents` });
    // Online, the app is to start the pass by itself. When none comes (within the wide limit
    // of a pass), "Sync now" uploads, as a user would, so that what follows is still checked;
    // the subtest then fails at its end for the pass that did not come.
    let byItself = online;
    let outcome;
    if (online) {
      try {
        outcome = await nextPass(before.length, `the pass that uploads ${documentName}`);
      } catch {
        byItself = false;
      }
    } else {
      // Without a network the app starts no pass by itself (sync_schedule.cpp).
      console.log("no network per GIO: the upload is started with Sync now");
    }
    if (outcome === undefined) {
      await open(app, "Sync");
      await waitFor(async () => (await jobRows(app, jobTitle))[0]?.state === "Queued", { what: `the row of ${jobTitle} to say Queued` });
      await click(app, button("Sync now"));
      outcome = await nextPass(before.length, `the pass "Sync now" started`);
    }
    // Offline, the seeded document had waited as well, and goes in the same pass.
    assert.deepEqual(outcome, { sent: 0, uploaded: online ? 1 : 2, failed: 0, retrying: 0, unconfirmed: 0, conflicts: 0, firstFailure: "", stopped: "" });

    // The server keeps the very bytes of the document, put under a name nobody had.
    versions.push(fs.readFileSync(file));
    assert.ok(dav.file(documentName)?.equals(versions[0]), "the server's copy is byte-identical");
    const puts = requestsSince(from).filter((e) => e.method === "PUT");
    assert.deepEqual(
      puts.map((e) => [e.target, e.status, e.if_none_match, e.if_match, e.user]),
      [[`/dav/${escapedName(documentName)}`, 201, "*", "-", demoAccount.email]],
    );

    // The job says Uploaded, and the document's rows in Office and Files say synced.
    await open(app, "Sync");
    await waitFor(async () => (await jobRows(app, jobTitle))[0]?.state === "Uploaded", { what: `the row of ${jobTitle} to say Uploaded` });
    assert.deepEqual(await jobRows(app, jobTitle), [{ state: "Uploaded", detail: "Uploaded to your storage." }]);
    await open(app, "Office");
    await waitFor(async () => (await documentRowState(app, documentName)) === "synced", { what: "the Office row to say synced" });
    await open(app, "Files");
    await waitFor(async () => (await documentRowState(app, documentName)) === "synced", { what: "the Files row to say synced" });
    const { notices } = await recorded(app);
    const said = `Uploaded ${online ? "1 document" : "2 documents"}`;
    assert.ok(notices.includes(said), `the notice said "${said}" (it said ${JSON.stringify(notices.slice(-4))})`);
    assert.ok(
      byItself || !online,
      `online, no pass started by itself within ${passLimit.timeout / 1000} s of the document's creation (its job stayed Queued; "Sync now" uploaded it)`,
    );
  });

  test("an edit saved from outside goes local pending, then up over the version uploaded last", limit, async () => {
    await open(app, "Files");
    await restartRowHistory(app, documentName);
    const { finished: before } = await recorded(app);
    const from = dav.accessLog().length;

    versions.push(await saveFromOutside(path.join(documents, documentName), "Edited in an office suite."));
    assert.notEqual(versions[1].length, versions[0].length);
    // No button is pressed: the live workspace sees the change settle, queues the upload and
    // starts the pass (sync_schedule.cpp, workspace_changed).
    if (!online) await syncNowOnceLocalPending();
    const outcome = await nextPass(before.length, "the pass that uploads the edit");
    assert.equal(outcome.uploaded, 1, JSON.stringify(outcome));
    await waitFor(async () => (await documentRowState(app, documentName)) === "synced", { what: "the Files row to say synced again" });
    const { rows } = await recorded(app);
    const seen = rows[documentName];
    console.log(`the row showed: ${seen.join(" \u2192 ")}`);
    assert.equal(seen[0], "synced", `the row said synced before the edit (it said ${JSON.stringify(seen)})`);
    assert.ok(seen.indexOf("local pending") > 0, `the row said local pending after the edit (it said ${JSON.stringify(seen)})`);
    assert.equal(seen.at(-1), "synced");
    assert.ok(seen.lastIndexOf("synced") > seen.indexOf("local pending"));

    // One PUT, over the version uploaded first only (its content ETag), and the server now
    // keeps the edit.
    assert.ok(dav.file(documentName)?.equals(versions[1]), "the server's copy is the edit, byte for byte");
    const puts = requestsSince(from).filter((e) => e.method === "PUT");
    assert.deepEqual(
      puts.map((e) => [e.target, e.status, e.if_none_match, e.if_match]),
      [[`/dav/${escapedName(documentName)}`, 204, "-", digestEtag(versions[0])]],
    );
    assert.deepEqual(dav.names(), [documentName, welcomeName].sort());

    await open(app, "Sync");
    await waitFor(async () => (await jobRows(app, jobTitle)).length === 2, { what: "a second upload job in Sync" });
    await waitFor(async () => (await jobRows(app, jobTitle)).every((row) => row.state === "Uploaded"), {
      what: "both upload jobs to say Uploaded",
    });
    const jobs = uploadJobs();
    assert.equal(jobs.length, 2);
    assert.equal(jobs[1].etag_base, digestEtag(versions[0]));
    assert.equal(jobs[1].etag, digestEtag(versions[1]));
  });

  test("an edit made while the server's copy changed goes up as a conflict copy, the server's version kept", limit, async () => {
    // Someone else saves the document at the server, behind the app's back.
    const theirs = Buffer.concat([versions[1], Buffer.from("their version")]);
    fs.writeFileSync(path.join(dav.root, documentName), theirs);

    await open(app, "Files");
    await restartRowHistory(app, documentName);
    const { finished: before } = await recorded(app);
    const from = dav.accessLog().length;
    const started = new Date();
    versions.push(await saveFromOutside(path.join(documents, documentName), "Edited here as well."));
    if (!online) await syncNowOnceLocalPending();
    const outcome = await nextPass(before.length, "the pass that uploads the conflicting edit");
    const ended = new Date();
    assert.deepEqual(outcome, { sent: 0, uploaded: 1, failed: 0, retrying: 0, unconfirmed: 0, conflicts: 1, firstFailure: "", stopped: "" });

    // The server's version is untouched; the edit sits beside it under the conflict name.
    const device = JSON.parse(fs.readFileSync(path.join(root, "Metadata", "device.json"), "utf8")).deviceName;
    assert.ok(device, "the device has a name");
    const names = dav.names().filter((name) => name !== welcomeName);
    assert.equal(names.length, 2, `two files of the document at the server: ${JSON.stringify(names)}`);
    assert.ok(dav.file(documentName).equals(theirs), "the server's changed file is untouched");
    const copy = names.find((name) => name !== documentName);
    const form = new RegExp(`^${escapeRegExp(title)} \\(conflict from ${escapeRegExp(device)} (\\d{4}-\\d{2}-\\d{2} \\d{4})\\)\\.odt$`);
    const match = copy.match(form);
    assert.ok(match, `the copy's name ${JSON.stringify(copy)} has the form "{stem} (conflict from {device} {YYYY-MM-DD HHMM}).{ext}"`);
    assert.ok(stampsBetween(started, ended).has(match[1]), `the copy is stamped ${match[1]}, around ${stamp(started)}`);
    assert.ok(dav.file(copy).equals(versions[2]), "the conflict copy is the local edit, byte for byte");

    // On the wire: the PUT over the version uploaded last was refused (412), and the copy was
    // put under a name nobody had.
    const puts = requestsSince(from).filter((e) => e.method === "PUT");
    assert.deepEqual(
      puts.map((e) => [e.target, e.status, e.if_none_match, e.if_match]),
      [
        [`/dav/${escapedName(documentName)}`, 412, "-", digestEtag(versions[1])],
        [`/dav/${escapedName(copy)}`, 201, "*", "-"],
      ],
    );

    // The Sync view says where the edit went; the row is synced again.
    const detail = `Uploaded as \u201C${copy}\u201D: your storage had another version of ${documentName}.`;
    await open(app, "Sync");
    await waitFor(async () => (await jobRows(app, jobTitle)).length === 3 && (await jobRows(app, jobTitle))[0].state === "Conflict copy", {
      what: "a third upload job in Sync, a conflict copy",
    });
    assert.deepEqual((await jobRows(app, jobTitle))[0], { state: "Conflict copy", detail });
    // A warning, not a success: the pass's notice names both files.
    const { notices } = await recorded(app);
    assert.ok(
      notices.includes(`${documentName} went up as ${copy}: the storage had another version`),
      `the notice named both files (it said ${JSON.stringify(notices.slice(-3))})`,
    );
    await open(app, "Files");
    await waitFor(async () => (await documentRowState(app, documentName)) === "synced", { what: "the Files row to say synced" });
    const seen = (await recorded(app)).rows[documentName];
    console.log(`the row showed: ${seen.join(" \u2192 ")}`);
    assert.ok(seen.includes("local pending"), `the row said local pending after the edit (it said ${JSON.stringify(seen)})`);
  });

  test("the password is in no file of the home and not in the app's output", limit, async () => {
    await assertOnlyInKeyring(app, { secret: davPassword, item: "delivery-files-password", home, output });
    app = undefined;
  });
});
