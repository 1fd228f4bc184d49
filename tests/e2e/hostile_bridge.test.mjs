// Hostile input through the real bridge: arguments of 50 MB, session values nested far deeper
// than the JSON reader goes, NUL bytes and lone surrogates in strings. Each call gets a clear
// result or a clear error text, in bounded time, and afterwards the same app process still
// answers. Run inside tests/with-session.sh under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Driver, waitFor } from "./lib/webdriver.mjs";
import { recordingBinary, requireThrowawaySession, makeOwnHome } from "./lib/desktop.mjs";
import { removeHome } from "./lib/ui.mjs";
import { processInfo, processMemory, webProcessesOf } from "./lib/procfs.mjs";

requireThrowawaySession();

// A home of this file's own, so that the workspace starts empty.
const home = makeOwnHome("mirovane-hostile-home-");
const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");
const sessionFile = path.join(workspaceRoot, "Metadata", "cloud-session.json");
const listing = (folder) => fs.readdirSync(path.join(workspaceRoot, folder)).sort();

const MB = 1024 * 1024;
// One call may take this long at most; a hang fails the test instead of holding up the run.
// The largest call (50 MB through the bridge and back) takes a few seconds on an idle
// machine; three minutes leave room for a machine many times slower, under the script limit.
const CALL_LIMIT_MS = 180_000;

// The reader's texts for what it refuses.
const recursionText = /^recursion limit exceeded at line 1 column \d+$/;
const leadingSurrogateText = /^lone leading surrogate in hex escape at line 1 column \d+$/;
const trailingSurrogateText = /^invalid unicode code point at line 1 column \d+$/;

/** A long text of repeated lines with non-ASCII characters, the same in the page and here. */
function bigText(length) {
  const unit = "Line \u00fc \u2713 0123456789 abcdefghijklmnopqrstuvwxyz Mirovane\n";
  return unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
}

// In the page: window.__attempt(name, args) settles with what the page got and how long it
// took; window.__alive() asks for the device identity; window.__bigText is bigText. The driver
// installs them: the page's content policy lets no code of the page's own be made from text.
const pageHelpers = `
  window.__bigText = ${bigText.toString()};
  window.__attempt = async (name, args) => {
    const started = performance.now();
    try {
      const value = await window.mirovaneBridge.invoke(name, args);
      return { resolved: true, value, ms: performance.now() - started };
    } catch (error) {
      return { resolved: false, type: typeof error, text: typeof error === "string" ? error : String(error), ms: performance.now() - started };
    }
  };
  window.__alive = async () => (await window.mirovaneBridge.invoke("get_device_identity", {})).deviceId;
`;

/** The message file the outbox writes for these fields (to and subject already trimmed), its
 *  header lines unfolded: a control character inside a header value becomes a space, so that it
 *  stays on its line. */
const oneLine = (value) => value.replace(/[\x00-\x1f\x7f]/g, " ");
const messageText = (to, subject, body) =>
  `To: ${oneLine(to)}\nSubject: ${oneLine(subject)}\nX-Mirovane-Offline: queued\n\n${body}`;

/** A message file with its folded header lines joined again, after checking that no header
 *  line passes 998 bytes. Every fold in these texts is before one of their own spaces. */
function unfolded(file) {
  const split = file.indexOf(Buffer.from("\n\n"));
  const headers = file.subarray(0, split).toString("utf8");
  for (const line of headers.split("\n")) assert.ok(Buffer.byteLength(line) <= 998, `a header line of ${Buffer.byteLength(line)} bytes`);
  return Buffer.concat([Buffer.from(headers.replace(/\n(?= )/g, "")), file.subarray(split)]);
}

/** The stem the naming rules make of a title: kept characters, the rest hyphens, spaces collapsed, 80 at most. */
function stemOf(title) {
  const kept = [...title.trim()].map((c) => (/^[A-Za-z0-9 _.-]$/.test(c) ? c : "-")).join("").replace(/ +/g, " ").trim();
  return kept === "" ? "Untitled" : kept.slice(0, 80);
}


describe("hostile input through the bridge", { timeout: 600_000 }, () => {
  let driver;
  let app;
  let recorder;
  let appPid;
  let deviceId;

  /** Runs `fn` in the page, then checks that the same app process answers with its identity. */
  async function hostile(label, fn, ...args) {
    const result = await app.run(fn, ...args);
    assert.equal(processInfo(appPid)?.name?.startsWith("mirovane"), true, `the app survives ${label}`);
    assert.equal(await app.run(() => window.__alive()), deviceId, `the app answers after ${label}`);
    return result;
  }

  before(async () => {
    recorder = recordingBinary();
    driver = await Driver.start();
    app = await driver.newSession({ binary: recorder.binary });
    await app.waitForLoad();
    await app.setTimeouts({ script: 300_000 });
    appPid = await recorder.pid();
    await app.execute(pageHelpers);
    // The interface has seeded the workspace by the time the identity is known to it.
    await waitFor(() => fs.existsSync(path.join(workspaceRoot, "Metadata", "README.txt")), { what: "the seeded workspace" });
    deviceId = await app.run(() => window.__alive());
  });

  after(async () => {
    const webPids = appPid ? webProcessesOf(appPid) : [];
    await app?.delete();
    await driver?.stop();
    await recorder?.stop();
    await waitFor(() => webPids.every((pid) => processInfo(pid) === undefined), { what: "the web process's exit" });
    await removeHome(home);
    if (recorder) fs.rmSync(path.dirname(recorder.binary), { recursive: true, force: true });
  });

  test("a 50 MB title gives a file named by its 80-character stem", async (t) => {
    const documentsBefore = listing("Documents");
    const cases = [
      { label: "ASCII", head: "Quarterly plan ", fill: "x" },
      { label: "non-ASCII", head: "Plan \u00fc ", fill: "\u00e9\u2713" },
      { label: "white space only", head: "", fill: " \u3000\t" },
    ];
    const results = await hostile(
      "50 MB titles",
      async (cases, size) => {
        const out = [];
        for (const { head, fill } of cases) {
          const title = head + fill.repeat(Math.ceil((size - head.length) / fill.length)).slice(0, size - head.length);
          out.push(await window.__attempt("create_office_document", { kind: "document", title }));
        }
        return out;
      },
      cases,
      50 * MB,
    );
    const expectedNames = cases.map(({ head, fill }) => `${stemOf(head + fill.repeat(80))}.odt`);
    assert.equal(expectedNames[0], `Quarterly plan ${"x".repeat(65)}.odt`);
    for (const [index, result] of results.entries()) {
      t.diagnostic(`50 MB title (${cases[index].label}): ${result.ms.toFixed(0)} ms`);
      assert.equal(result.resolved, true, `${cases[index].label}: ${result.text}`);
      assert.equal(result.value.name, expectedNames[index]);
      assert.ok(result.ms < CALL_LIMIT_MS, `${result.ms} ms`);
    }
    assert.deepEqual(listing("Documents"), [...documentsBefore, ...expectedNames].sort());
  });

  test("a 50 MB body, subject and recipient are written whole into the message file", async (t) => {
    const size = 50 * MB;
    const results = await hostile(
      "50 MB message fields",
      async (size) => {
        const bigText = window.__bigText;
        const out = {};
        out.body = await window.__attempt("queue_outbox_message", { to: "team@mirovane.example", subject: "Big body", body: bigText(size) });
        out.subject = await window.__attempt("queue_outbox_message", { to: "team@mirovane.example", subject: `Big subject ${bigText(size)}`, body: "b" });
        out.to = await window.__attempt("queue_outbox_message", { to: `${bigText(size)}@mirovane.example`, subject: "Big recipient", body: "b" });
        return out;
      },
      size,
    );
    for (const [field, result] of Object.entries(results)) {
      t.diagnostic(`50 MB ${field} (queue_outbox_message): ${result.ms.toFixed(0)} ms`);
      assert.equal(result.resolved, true, `${field}: ${result.text}`);
      assert.ok(result.ms < CALL_LIMIT_MS, `${result.ms} ms`);
    }
    const outbox = path.join(workspaceRoot, "Mail", "Outbox");
    const body = bigText(size);
    assert.equal(results.body.value.title, "Send Big body");
    assert.ok(fs.readFileSync(path.join(outbox, "Big body.eml")).equals(Buffer.from(messageText("team@mirovane.example", "Big body", body))));

    const subjectStem = stemOf(`Big subject ${body.slice(0, 200)}`);
    assert.equal(results.subject.value.title, `Send ${subjectStem}`);
    const subjectFile = fs.readFileSync(path.join(outbox, `${subjectStem}.eml`));
    // The subject is trimmed of white space at its ends: the big text ends in a line feed.
    assert.ok(unfolded(subjectFile).equals(Buffer.from(messageText("team@mirovane.example", `Big subject ${body}`.trimEnd(), "b"))));

    assert.equal(results.to.value.title, "Send Big recipient");
    const toFile = fs.readFileSync(path.join(outbox, "Big recipient.eml"));
    assert.ok(unfolded(toFile).equals(Buffer.from(messageText(`${body}@mirovane.example`, "Big recipient", "b"))));
  });

  test("a 50 MB command name is answered as unknown, repeating the name", async (t) => {
    const result = await hostile("a 50 MB command name", async (size) => {
      const answer = await window.__attempt("x".repeat(size), {});
      return { ...answer, text: answer.text.length, head: answer.text.slice(0, 12), tail: answer.text.slice(-10) };
    }, 50 * MB);
    t.diagnostic(`50 MB command name: ${result.ms.toFixed(0)} ms`);
    assert.deepEqual({ resolved: result.resolved, type: result.type, head: result.head, tail: result.tail, length: result.text }, {
      resolved: false,
      type: "string",
      head: "Command xxxx",
      tail: " not found",
      length: 50 * MB + "Command  not found".length,
    });
    assert.ok(result.ms < CALL_LIMIT_MS);
  });

  test("session values nested past the reader's depth are refused with its text, never a crash", async (t) => {
    const session = (user) => ({
      baseUrl: "https://portal.mirovane.example",
      offlineToken: "nested-token",
      user,
      account: {},
      device: {},
      mailAccounts: [],
      services: {},
      savedAt: 0,
    });
    // The deepest `user` the bridge takes, found by trying; it must load back as it was saved.
    const boundary = await hostile("the deepest accepted session", async (template) => {
      const nest = (depth) => {
        let value = { leaf: true };
        for (let i = 1; i < depth; i++) value = { a: value };
        return value;
      };
      const save = (depth) => window.__attempt("save_cloud_session", { session: { ...template, user: nest(depth) } });
      let low = 1;
      let high = 1000;
      while (high - low > 1) {
        const middle = Math.floor((low + high) / 2);
        if ((await save(middle)).resolved) low = middle;
        else high = middle;
      }
      const saved = await save(low);
      const loaded = await window.__attempt("load_cloud_session", {});
      const snapshot = await window.__attempt("get_workspace_snapshot", {});
      const refused = await save(high);
      await window.__attempt("clear_cloud_session", {});
      const same = JSON.stringify(loaded.value?.user) === JSON.stringify(nest(low));
      return { deepest: low, saved: saved.resolved, loadedSame: same, snapshotSame: JSON.stringify(snapshot.value?.cloud_session) === JSON.stringify(loaded.value), refused };
    }, session(null));
    t.diagnostic(`deepest user object accepted: ${boundary.deepest} levels`);
    assert.ok(boundary.deepest > 64 && boundary.deepest < 128, `deepest ${boundary.deepest}`);
    assert.equal(boundary.saved, true);
    assert.equal(boundary.loadedSame, true, "the deepest session loads back as saved");
    assert.equal(boundary.snapshotSame, true, "the snapshot reads it too");
    assert.equal(boundary.refused.type, "string");
    assert.match(boundary.refused.text, recursionText);

    const results = await hostile("deep sessions", async (template) => {
      const nest = (depth, make) => {
        let value = null;
        for (let i = 0; i < depth; i++) value = make(value);
        return value;
      };
      const out = {};
      for (const depth of [10_000, 100_000]) {
        out[`user objects ${depth}`] = await window.__attempt("save_cloud_session", { session: { ...template, user: nest(depth, (v) => ({ a: v })) } });
        out[`mailAccounts arrays ${depth}`] = await window.__attempt("save_cloud_session", { session: { ...template, mailAccounts: nest(depth, (v) => [v]) } });
      }
      return out;
    }, session(null));
    for (const [label, result] of Object.entries(results)) {
      t.diagnostic(`${label}: ${result.ms.toFixed(0)} ms, ${JSON.stringify(result.text)}`);
      assert.equal(result.resolved, false, label);
      assert.equal(result.type, "string", label);
      // Either the reader refuses the nesting, or the page's JSON.stringify gives up first.
      assert.match(result.text, new RegExp(`${recursionText.source}|^Maximum call stack size exceeded\\.?$`), label);
    }
    assert.match(results["user objects 10000"].text, recursionText, "10,000 levels reach the reader");
    assert.equal(fs.existsSync(sessionFile), false, "nothing saved");
  });

  test("request text nested a million levels deep, posted straight to the handler, is refused", async (t) => {
    const replies = await hostile("raw deep requests", async (depth) => {
      const handler = window.webkit.messageHandlers.mirovane;
      const post = async (text) => {
        const started = performance.now();
        const reply = await handler.postMessage(text);
        return { reply: JSON.parse(reply), ms: performance.now() - started };
      };
      return {
        arrays: await post("[".repeat(depth) + "]".repeat(depth)),
        objects: await post('{"a":'.repeat(depth) + "1" + "}".repeat(depth)),
        unclosed: await post("[".repeat(depth)),
      };
    }, 1_000_000);
    for (const [label, { reply, ms }] of Object.entries(replies)) {
      t.diagnostic(`a million levels of ${label} straight to the handler: ${ms.toFixed(0)} ms, ${JSON.stringify(reply)}`);
      assert.deepEqual(Object.keys(reply), ["err"], label);
      assert.match(reply.err, recursionText, label);
    }
  });

  test("NUL bytes: a hyphen in file names, kept as they are in messages and sessions", async (t) => {
    const results = await hostile("NUL bytes", async () => {
      const document = await window.__attempt("create_office_document", { kind: "spreadsheet", title: "Plan\u0000B" });
      const message = await window.__attempt("queue_outbox_message", {
        to: "nul\u0000@mirovane.example",
        subject: "Hello\u0000World",
        body: "one\u0000two\n\u0000",
      });
      const session = {
        baseUrl: "https://portal.mirovane.example/\u0000",
        offlineToken: "token\u0000tail",
        user: { name: "N\u0000L", "key\u0000": ["\u0000"] },
        account: { mirovaneEmail: "nul\u0000@mirovane.example" },
        device: {},
        mailAccounts: [],
        services: {},
        savedAt: 0,
      };
      const saved = await window.__attempt("save_cloud_session", { session });
      const loaded = await window.__attempt("load_cloud_session", {});
      const snapshot = await window.__attempt("get_workspace_snapshot", {});
      await window.__attempt("clear_cloud_session", {});
      const { savedAt, ...rest } = loaded.value ?? {};
      const { savedAt: _, ...given } = session;
      return {
        document,
        message,
        saved: saved.resolved,
        loadedSame: JSON.stringify(rest) === JSON.stringify({ ...given, user: { "key\u0000": ["\u0000"], name: "N\u0000L" } }),
        identity: snapshot.value?.status.identity_status,
      };
    });
    assert.equal(results.document.resolved, true, results.document.text);
    assert.equal(results.document.value.name, "Plan-B.ods");
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Documents", "Plan-B.ods")));
    assert.equal(results.message.resolved, true, results.message.text);
    assert.equal(results.message.value.title, "Send Hello-World");
    const written = fs.readFileSync(path.join(workspaceRoot, "Mail", "Outbox", "Hello-World.eml"));
    assert.ok(written.equals(Buffer.from(messageText("nul\u0000@mirovane.example", "Hello\u0000World", "one\u0000two\n\u0000"))));
    assert.equal(results.saved, true);
    assert.equal(results.loadedSame, true, "the session loads back with its NUL characters");
    assert.equal(results.identity, "signed in as nul\u0000@mirovane.example");
  });

  test("lone surrogates are refused with the reader's text and nothing is written", async (t) => {
    const before = { documents: listing("Documents"), outbox: listing("Mail/Outbox"), jobs: listing("SyncQueue") };
    const results = await hostile("lone surrogates", async () => {
      const session = (user) => ({
        baseUrl: "https://portal.mirovane.example",
        offlineToken: "t",
        user,
        account: {},
        device: {},
        mailAccounts: [],
        services: {},
        savedAt: 0,
      });
      const message = (fields) => ({ to: "team@mirovane.example", subject: "S", body: "B", ...fields });
      // Each case names the reader's complaint: a leading surrogate without its partner, or a
      // trailing one on its own.
      const calls = {
        "title, leading": ["create_office_document", { kind: "document", title: "a\ud800b" }],
        "title, trailing": ["create_office_document", { kind: "document", title: "a\udc00b" }],
        "title, reversed pair, trailing": ["create_office_document", { kind: "document", title: "\udc00\ud800" }],
        "kind, leading at its end": ["create_office_document", { kind: "document\udbff", title: "t" }],
        "recipient, leading": ["queue_outbox_message", message({ to: "\ud800@mirovane.example" })],
        "subject, trailing": ["queue_outbox_message", message({ subject: "x\udfff" })],
        "body, leading": ["queue_outbox_message", message({ body: "\ud83d" })],
        "user name, leading": ["save_cloud_session", { session: session({ name: "\ud800" }) }],
        "user key, trailing": ["save_cloud_session", { session: session({ ["\udc01"]: 1 }) }],
        "token, leading": ["save_cloud_session", { session: { ...session({}), offlineToken: "\ud800" } }],
        "command name, leading": ["get_device_identity\ud800", {}],
      };
      const out = {};
      for (const [label, [name, args]] of Object.entries(calls)) out[label] = await window.__attempt(name, args);
      // A well-formed pair is no lone surrogate: it is kept (and cleaned out of the stem).
      out.pair = await window.__attempt("create_office_document", { kind: "document", title: "Pair \ud83d\ude00" });
      return out;
    });
    const { pair, ...refused } = results;
    for (const [label, result] of Object.entries(refused)) {
      assert.equal(result.resolved, false, label);
      assert.equal(result.type, "string", label);
      assert.match(result.text, label.includes("leading") ? leadingSurrogateText : trailingSurrogateText, `${label}: ${result.text}`);
    }
    assert.equal(pair.resolved, true);
    assert.equal(pair.value.name, "Pair -.odt");
    assert.deepEqual(listing("Documents"), [...before.documents, "Pair -.odt"].sort());
    assert.deepEqual(listing("Mail/Outbox"), before.outbox);
    assert.equal(listing("SyncQueue").length, before.jobs.length + 1);
    assert.equal(fs.existsSync(sessionFile), false);
  });

  test("the same process answered throughout; its peak resident size", async (t) => {
    assert.equal(await recorder.pid(), appPid);
    const memory = processMemory(appPid);
    t.diagnostic(`app resident now ${(memory.rss / 1024).toFixed(1)} MiB, peak ${(memory.hwm / 1024).toFixed(1)} MiB`);
    const snapshot = await app.run(() => window.mirovaneBridge.invoke("get_workspace_snapshot", {}));
    assert.equal(snapshot.documents.length, listing("Documents").length);
  });
});
