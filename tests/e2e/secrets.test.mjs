// The bearer token is kept in the keyring and nowhere else. The real app signs in to the
// portal stand-in, refreshes, restarts signed in, sends a ticket and signs out; after each
// step every file under the app's home (workspace, WebKit's data and cache folders), the new
// files of the temporary and shared-memory folders, the app's standard output and error and
// the page's console are searched for the token. Run inside tests/with-session.sh under
// xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, waitFor } from "./lib/webdriver.mjs";
import { requireThrowawaySession, makeOwnHome } from "./lib/desktop.mjs";
import { button, click, explainMissingNotices, open, removeHome, servePortal, signIn, stopAll, type, waitForNotice } from "./lib/ui.mjs";
import { filesBelow, keepAppOutput, keyringItem, startWithOutput } from "./lib/secrets.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const startedAt = Date.now();
const sessionHome = process.env.HOME;

// A home of this file's own; the keyring is the session's.
const home = makeOwnHome("mirovane-secrets-home-");

// The app starts through a wrapper that keeps its standard output and error, outside the
// home that is searched.
const output = keepAppOutput("mirovane-secrets-output-");
const { stdoutFile, stderrFile } = output;

const sessionFile = path.join(home, "Documents", "Mirovane Offline Workspace", "Metadata", "cloud-session.json");

const keyringToken = () => keyringItem("cloud-session-token");

// --- Searching -----------------------------------------------------------------------------

/** The byte patterns a secret may be stored as: UTF-8 and UTF-16 of the whole and of its random part. */
function patterns(secret) {
  const texts = new Set([secret]);
  const random = secret.replace(/^mow_/, "");
  if (random.length >= 16) texts.add(random);
  return [...texts].flatMap((text) => [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")]);
}

/** The places the app may have written to, as [label, file] pairs, each file once. */
function writtenFiles() {
  const files = new Map();
  const add = (label, file) => files.has(file) || files.set(file, label);
  for (const file of filesBelow(home)) add("home", file);
  // The session's home holds the keyring's own (encrypted) file; searched all the same.
  for (const file of filesBelow(sessionHome, { skip: [home] })) add("session home", file);
  const fresh = { since: startedAt - 1000, skip: [home, output.dir, sessionHome] };
  for (const dir of [process.env.XDG_RUNTIME_DIR, os.tmpdir(), "/var/tmp", "/dev/shm"].filter(Boolean)) {
    for (const file of filesBelow(dir, fresh)) add(dir, file);
  }
  return [...files].map(([file, label]) => [label, file]);
}

// Files this large in the shared temporary folders are other programs' data, not the app's.
const largestSearched = 64 * 1024 * 1024;

/** Where any of the secrets shows up among files, the app's output and the page's console. */
function findSecrets(secrets, consoleRecord = []) {
  const wanted = secrets.flatMap(patterns);
  const places = [];
  const search = (label, bytes) => {
    if (wanted.some((pattern) => bytes.includes(pattern))) places.push(label);
  };
  let searched = 0;
  for (const [where, file] of writtenFiles()) {
    let bytes;
    try {
      if (where !== "home" && fs.statSync(file).size > largestSearched) continue;
      bytes = fs.readFileSync(file);
    } catch {
      continue;
    }
    searched += 1;
    search(`${where}: ${file}`, bytes);
  }
  for (const [label, file] of [["standard output", stdoutFile], ["standard error", stderrFile]]) {
    if (fs.existsSync(file)) search(label, fs.readFileSync(file));
  }
  search("page console", Buffer.from(JSON.stringify(consoleRecord), "utf8"));
  return { places, searched };
}

// --- Driving the page ----------------------------------------------------------------------

/**
 * Keeps, inside the page, everything the page writes to its console (arguments as JSON, so an
 * object holding the token would show it) and the Authorization headers the page sends to the
 * portal. Nothing of it is written to the console.
 */
function installRecorders() {
  if (window.__secretsRecorder) return;
  const record = { console: [], handled: [] };
  window.__secretsRecorder = record;
  const show = (value) => {
    try {
      return typeof value === "string" ? value : JSON.stringify(value) ?? String(value);
    } catch {
      return String(value);
    }
  };
  for (const level of ["log", "info", "warn", "error", "debug", "trace", "dir", "table"]) {
    const original = console[level];
    console[level] = function (...args) {
      record.console.push(`${level}: ${args.map(show).join(" ")}`);
      return original.apply(this, args);
    };
  }
  window.addEventListener("error", (event) => record.console.push(`uncaught: ${event.message}`));
  window.addEventListener("unhandledrejection", (event) => record.console.push(`unhandled: ${show(event.reason)}`));
  const originalFetch = window.fetch;
  window.fetch = function (input, init = {}) {
    const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
    if (headers.has("authorization")) record.handled.push(headers.get("authorization"));
    return originalFetch.call(this, input, init);
  };
}

// A step that hangs fails instead of holding up the run.
const limit = { timeout: 90_000 };

describe("the bearer token stays in the keyring", { timeout: 400_000 }, () => {
  let portal;
  let portalUrl;
  let driver;
  let app;
  const issued = () => [...portal.tokens.keys()];
  const handled = new Set();
  const consoleRecord = [];
  let searchedTotal = 0;

  async function startApp() {
    app = await startWithOutput(driver, output, installRecorders);
  }

  /** Takes over what the page has recorded so far (before the page goes away). */
  async function collect() {
    const record = await app.execute("const r = window.__secretsRecorder; const out = { console: [...r.console], handled: [...r.handled] }; r.console.length = 0; r.handled.length = 0; return out;");
    consoleRecord.push(...record.console);
    for (const value of record.handled) handled.add(value);
    // The session as the bridge hands it to the page (the bridge object is frozen, so it is
    // asked rather than watched).
    const session = await app.run(() => window.mirovaneBridge.invoke("load_cloud_session", {}));
    if (session?.offlineToken) handled.add(session.offlineToken);
  }

  /** Searches everything for every token issued and every token-carrying value seen. */
  function assertNowhere(step) {
    const secrets = [...new Set([...issued(), ...handled])];
    assert.ok(secrets.length > 0, "no token to look for");
    const { places, searched } = findSecrets(secrets, consoleRecord);
    searchedTotal += searched;
    assert.deepEqual(places, [], `${step}: the token was found`);
    console.log(`${step}: ${secrets.length} token-carrying values searched for in ${searched} files, the output and ${consoleRecord.length} console messages: not found`);
  }

  before(async () => {
    portal = createPortal();
    portalUrl = await servePortal(portal);
    explainMissingNotices(() => {
      const errors = output.stderrTail(600);
      return `portal answered [${portal.answered.join("; ")}]; app's standard error ends ${JSON.stringify(errors)}`;
    });
    driver = await Driver.start();
    await startApp();
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await removeHome(home);
    fs.rmSync(output.dir, { recursive: true, force: true });
  });

  test("the page's console reaches standard output, so a token logged there would be found", limit, async () => {
    const probe = `console-probe-${randomBytes(8).toString("hex")}`;
    await app.execute("console.log(arguments[0]); console.error(arguments[0] + '-error');", [probe]);
    await waitFor(() => fs.existsSync(stdoutFile) && fs.readFileSync(stdoutFile, "utf8").includes(`${probe}-error`), {
      what: "the console message on standard output",
    });
    // The search itself finds a secret written as UTF-8 or UTF-16.
    const control = path.join(home, ".cache", "control.bin");
    fs.writeFileSync(control, Buffer.from(`x${probe}y`, "utf16le"));
    assert.deepEqual(findSecrets([probe]).places.sort(), [`home: ${control}`, "standard output"]);
    fs.rmSync(control);
    await collect();
    assert.ok(consoleRecord.some((line) => line === `log: ${probe}`));
  });

  test("after sign-in the token is in the keyring and nowhere else", limit, async () => {
    await signIn(app, portalUrl, demoAccount);
    assert.equal(issued().length, 1);
    const [token] = issued();
    assert.equal(await keyringToken(), token);
    assert.ok(fs.existsSync(sessionFile));
    await collect();
    assert.ok(handled.has(token), "the bridge handed the page the token");
    assertNowhere("after sign-in");
  });

  test("after a refresh, a document, a ticket and a restart the token is still only in the keyring", limit, async () => {
    const [token] = issued();
    await click(app, "//button[@aria-label='Refresh workspace']");
    await waitForNotice(app, "Workspace refreshed");
    await open(app, "Office");
    await type(app, "File name", "Secret-free plan");
    await click(app, button("Create file"));
    await waitForNotice(app, "Secret-free plan created locally");
    await open(app, "Support");
    await type(app, "Summary", "Token check ticket");
    await type(app, "Details", "Sent while checking where the token goes.");
    await click(app, button("Submit to Mirovane support"));
    await waitForNotice(app, "MOW-1001 submitted to Mirovane support");
    await collect();
    assert.ok(handled.has(`Bearer ${token}`), "the page sent the token to the portal");
    assertNowhere("after refresh, document and ticket");

    // A restart loads the session through the bridge and refreshes it at once.
    await app.delete();
    await startApp();
    await waitForNotice(app, "Local workspace ready");
    await waitFor(async () => (await keyringToken()) === token, { what: "the token after the restart" });
    await collect();
    assertNowhere("after a restart");
  });

  test("after sign-out the token is nowhere, not even in the keyring", limit, async () => {
    await open(app, "Settings");
    await click(app, button("Sign out locally"));
    await waitForNotice(app, "Signed out locally. Files remain on this device.");
    assert.equal(await keyringToken(), "");
    assert.equal(fs.existsSync(sessionFile), false);
    await collect();
    await app.delete();
    app = undefined;
    // The app has ended: its output is complete.
    assertNowhere("after sign-out and exit");
    const output = fs.readFileSync(stdoutFile, "utf8");
    console.log(
      `${issued().length} token(s) issued, ${handled.size} token-carrying values seen by the page, ${searchedTotal} file reads, ` +
        `${output.length} bytes of standard output, ${fs.readFileSync(stderrFile).length} bytes of standard error, ` +
        `${consoleRecord.length} console messages recorded in the page`,
    );
  });
});
