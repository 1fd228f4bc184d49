// Soak: many commands through the real bridge in one app process, a mix of all eight, with the
// workspace growing as it goes. Every reply is checked against its request and against a model
// of the workspace kept in the page; the disk is checked at the end; the resident size of the
// app and of its web process is read between batches; the page and the window must keep
// answering. The default run is short; MIROVANE_LONG_TESTS=1 runs 100,000 commands
// (MIROVANE_SOAK_COMMANDS sets any other count). Run inside tests/with-session.sh under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Driver, waitFor } from "./lib/webdriver.mjs";
import { recordingBinary, requireThrowawaySession, makeOwnHome } from "./lib/desktop.mjs";
import { explainMissingNotices, removeHome, replaceText, waitForNotice } from "./lib/ui.mjs";
import { processInfo, processMemory, webProcessesOf } from "./lib/procfs.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const LONG = process.env.MIROVANE_LONG_TESTS === "1";
const TOTAL = Number(process.env.MIROVANE_SOAK_COMMANDS ?? (LONG ? 100_000 : 3_000));
const BATCH = 500;
// Memory is compared from the end of the warm-up on: the first tenth of the run.
const WARM_UP = Math.max(BATCH, Math.ceil(TOTAL / 10 / BATCH) * BATCH);

// A home of this file's own: the workspace starts empty and no other test shares it.
const home = makeOwnHome("mirovane-soak-home-");
const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");

const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";

/**
 * Runs in the page: issues one batch of commands all at once (each waits in the bridge's
 * queue), checks every reply against the request and the page's model of the workspace,
 * and reports counts. The model lives in window.__soak between batches. A save or clear of the
 * session answers later (the keyring may take its time; other commands go on meanwhile), so the
 * batch waits for it before the next command, as the page does.
 */
async function runBatch(batch, size) {
  const invoke = window.mirovaneBridge.invoke;
  const model = window.__soak;
  // The mix per 1000 commands; the cheap reads dominate, the writes grow the workspace.
  const mix = [
    ["get_device_identity", 495],
    ["load_cloud_session", 250],
    ["save_cloud_session", 120],
    ["clear_cloud_session", 60],
    ["create_office_document", 30],
    ["queue_outbox_message", 30],
    ["get_workspace_snapshot", 10],
    ["initialize_workspace", 5],
  ];
  let seed = (batch + 1) * 2654435761 % 4294967296;
  const random = () => {
    seed = (seed * 1664525 + 1013904223) % 4294967296;
    return seed / 4294967296;
  };
  const pick = () => {
    let roll = random() * 1000;
    for (const [name, weight] of mix) if ((roll -= weight) < 0) return name;
    return mix[0][0];
  };
  const kinds = [
    ["document", "odt"],
    ["spreadsheet", "ods"],
    ["presentation", "odp"],
  ];
  const problems = [];
  const fail = (index, name, text) => {
    if (problems.length < 10) problems.push(`#${index} ${name}: ${text}`);
  };
  const sessionFor = (seq) => ({
    baseUrl: "https://portal.mirovane.example",
    offlineToken: `soak-token-${seq}`,
    user: { seq, name: `Soak ${seq}` },
    account: { mirovaneEmail: `soak${seq}@mirovane.example` },
    device: { deviceId: model.identity.deviceId },
    mailAccounts: [{ address: `soak${seq}@mirovane.example` }],
    services: { mail: true },
    savedAt: 0,
  });
  const sessionMatches = (value, seq) =>
    seq === null
      ? value === null
      : value !== null && value.user.seq === seq && value.offlineToken === `soak-token-${seq}` &&
        value.account.mirovaneEmail === `soak${seq}@mirovane.example`;
  const snapshotMatches = (value, expected) => {
    const outbox = value.mailboxes.find((box) => box.name === "Outbox");
    if (value.documents.length !== expected.docs) return `documents ${value.documents.length} != ${expected.docs}`;
    if (value.sync_queue.length !== expected.jobs) return `jobs ${value.sync_queue.length} != ${expected.jobs}`;
    if (outbox.count !== expected.outbox) return `outbox ${outbox.count} != ${expected.outbox}`;
    if (!sessionMatches(value.cloud_session, expected.session)) return `session != ${expected.session}`;
    return null;
  };

  const settled = new Uint8Array(size);
  const names = [];
  const created = [];
  const queued = [];
  const calls = [];
  const started = performance.now();
  // A frame probe while the batch runs: the longest gap between animation frames.
  let frames = 0;
  let longestFrameGap = 0;
  let lastFrame = performance.now();
  let probing = true;
  const onFrame = (now) => {
    frames++;
    longestFrameGap = Math.max(longestFrameGap, now - lastFrame);
    lastFrame = now;
    if (probing) requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);

  // A hang limit, not a timing: a batch of 500 commands takes a second or two, and several
  // seconds on a loaded two-core machine; calls still unanswered after two minutes are lost.
  const limit = new Promise((resolve) => setTimeout(() => resolve(null), 120_000));
  for (let index = 0; index < size; index++) {
    const name = pick();
    names.push(name);
    let args = {};
    let check;
    const tag = `soak b${batch} n${index}`;
    switch (name) {
      case "get_device_identity":
        check = (value) => value.deviceId === model.identity.deviceId && value.deviceName === model.identity.deviceName || "another identity";
        break;
      case "load_cloud_session": {
        const expected = model.session;
        check = (value) => sessionMatches(value, expected) || `expected session ${expected}`;
        break;
      }
      case "save_cloud_session": {
        const seq = model.nextSeq++;
        args = { session: sessionFor(seq) };
        model.session = seq;
        check = (value) => (sessionMatches(value, seq) && value.savedAt > 1_600_000_000) || "another session";
        break;
      }
      case "clear_cloud_session":
        model.session = null;
        check = (value) => value === null || "not null";
        break;
      case "create_office_document": {
        const [kind, extension] = kinds[index % 3];
        const expectedName = `${tag}.${extension}`;
        args = { kind, title: tag };
        model.docs++;
        model.jobs++;
        created.push(expectedName);
        check = (value) =>
          (value.name === expectedName && value.kind === kind && value.size_bytes > 0 && value.sync_state === "local_pending") ||
          `document ${value.name}`;
        break;
      }
      case "queue_outbox_message":
        args = { to: "team@mirovane.example", subject: tag, body: `Body of ${tag}\n` };
        model.outbox++;
        model.jobs++;
        queued.push(tag);
        check = (value) => (value.title === `Send ${tag}` && value.kind === "mail_send" && value.state === "queued") || `job ${value.title}`;
        break;
      default: {
        // get_workspace_snapshot, initialize_workspace: the workspace as the model has it now.
        const expected = { docs: model.docs, jobs: model.jobs, outbox: model.outbox, session: model.session };
        check = (value) => snapshotMatches(value, expected) ?? true;
      }
    }
    calls.push(
      invoke(name, args).then(
        (value) => {
          settled[index]++;
          const verdict = check(value);
          if (verdict !== true) fail(index, name, verdict);
          return verdict === true;
        },
        (error) => {
          settled[index]++;
          fail(index, name, `rejected: ${typeof error} ${String(error)}`);
          return false;
        },
      ),
    );
    if (name === "save_cloud_session" || name === "clear_cloud_session") await Promise.race([calls.at(-1), limit]);
  }
  const allSettled = Promise.all(calls);
  const outcome = await Promise.race([allSettled, limit]);
  const elapsed = performance.now() - started;
  probing = false;

  let good = 0;
  let lost = 0;
  let twice = 0;
  for (const count of settled) {
    if (count === 0) lost++;
    if (count > 1) twice++;
  }
  if (outcome) for (const ok of outcome) if (ok) good++;
  const byCommand = {};
  for (const name of names) byCommand[name] = (byCommand[name] ?? 0) + 1;

  // Between batches: how soon a timer and an animation frame come.
  const timerStart = performance.now();
  await new Promise((resolve) => setTimeout(resolve, 0));
  const timerLatency = performance.now() - timerStart;
  const frameStart = performance.now();
  await new Promise((resolve) => requestAnimationFrame(resolve));
  const frameLatency = performance.now() - frameStart;

  return {
    size,
    good,
    lost,
    twice,
    problems,
    byCommand,
    created,
    queued,
    elapsed,
    frames,
    longestFrameGap,
    timerLatency,
    frameLatency,
  };
}

const mib = (kib) => (kib / 1024).toFixed(1);

describe("soak: commands through the real bridge in one app process", { timeout: LONG ? 3_600_000 : 300_000 }, () => {
  let driver;
  let app;
  let recorder;
  let portal;
  let portalUrl;

  before(async () => {
    portal = createPortal();
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
    explainMissingNotices(() => `portal answered [${portal.answered.join("; ")}]`);
    recorder = recordingBinary();
    driver = await Driver.start();
    app = await driver.newSession({ binary: recorder.binary });
    await app.waitForLoad();
    await app.setTimeouts({ script: 180_000 });
  });

  after(async () => {
    const appPid = await recorder?.pid().catch(() => undefined);
    const webPids = appPid ? webProcessesOf(appPid) : [];
    await app?.delete();
    await driver?.stop();
    await recorder?.stop();
    await new Promise((resolve) => portal?.server.close(resolve) ?? resolve());
    // The web process may outlive the app for a moment, still writing its caches.
    await waitFor(() => webPids.every((pid) => processInfo(pid) === undefined), { what: "the web process's exit" });
    await removeHome(home);
    if (recorder) fs.rmSync(path.dirname(recorder.binary), { recursive: true, force: true });
  });

  test(`${TOTAL} commands: every reply matches its request, memory stays flat, the page keeps answering`, async (t) => {
    await waitForNotice(app, signedOutPrompt);
    const appPid = await recorder.pid();
    const webPid = await waitFor(() => webProcessesOf(appPid)[0], { what: "the web process" });
    const memory = () => ({ app: processMemory(appPid), web: processMemory(webPid) });

    // The page's model starts from the workspace the interface has just seeded.
    const start = await app.run(async () => {
      const invoke = window.mirovaneBridge.invoke;
      const identity = await invoke("get_device_identity", {});
      const snapshot = await invoke("get_workspace_snapshot", {});
      await invoke("clear_cloud_session", {});
      window.__soak = {
        identity,
        docs: snapshot.documents.length,
        jobs: snapshot.sync_queue.length,
        outbox: snapshot.mailboxes.find((box) => box.name === "Outbox").count,
        session: null,
        nextSeq: 1,
      };
      return window.__soak;
    });
    const samples = [{ done: 0, ...memory() }];

    const totals = { good: 0, lost: 0, twice: 0, byCommand: {} };
    const problems = [];
    const created = [];
    const queued = [];
    let longestBatch = 0;
    let longestFrameGap = 0;
    let worstTimer = 0;
    let worstFrame = 0;
    let worstClick = 0;
    const began = Date.now();
    for (let done = 0, batch = 0; done < TOTAL; batch++) {
      const size = Math.min(BATCH, TOTAL - done);
      const result = await app.run(runBatch, batch, size);
      done += size;
      totals.good += result.good;
      totals.lost += result.lost;
      totals.twice += result.twice;
      for (const [name, count] of Object.entries(result.byCommand)) totals.byCommand[name] = (totals.byCommand[name] ?? 0) + count;
      problems.push(...result.problems);
      created.push(...result.created);
      queued.push(...result.queued);
      longestBatch = Math.max(longestBatch, result.elapsed);
      longestFrameGap = Math.max(longestFrameGap, result.longestFrameGap);
      worstTimer = Math.max(worstTimer, result.timerLatency);
      worstFrame = Math.max(worstFrame, result.frameLatency);
      samples.push({ done, ...memory() });
      if (problems.length > 0) break;
      // Every tenth batch the window takes a real click: the field gets focus and a key press.
      if (batch % 10 === 0) {
        const clicked = Date.now();
        const field = await app.findElement("input[type=email]");
        await app.click(field);
        await app.sendKeys(field, "x");
        worstClick = Math.max(worstClick, Date.now() - clicked);
        assert.equal(await app.execute("return document.activeElement.type"), "email");
      }
    }
    const elapsed = (Date.now() - began) / 1000;
    const every = Math.max(1, Math.floor(samples.length / 20));
    t.diagnostic(
      `resident MiB (commands: app/web): ${samples
        .filter((_, index) => index % every === 0 || index === samples.length - 1)
        .map((sample) => `${sample.done}: ${mib(sample.app.rss)}/${mib(sample.web.rss)}`)
        .join(", ")}`,
    );

    const warm = samples.find((sample) => sample.done >= WARM_UP) ?? samples.at(-1);
    const end = samples.at(-1);
    const [first] = samples;
    t.diagnostic(
      `${TOTAL} commands in ${elapsed.toFixed(1)} s (${((elapsed * 1000) / TOTAL).toFixed(3)} ms each); ` +
        `mix ${JSON.stringify(totals.byCommand)}`,
    );
    t.diagnostic(
      `workspace at the end: ${start.docs + created.length} documents, ${start.outbox + queued.length} outbox messages, ` +
        `${start.jobs + created.length + queued.length} sync jobs`,
    );
    for (const [label, sample] of [["start", first], [`after warm-up (${warm.done})`, warm], [`end (${end.done})`, end]]) {
      t.diagnostic(
        `resident ${label}: app ${mib(sample.app.rss)} MiB (peak ${mib(sample.app.hwm)}), ` +
          `web process ${mib(sample.web.rss)} MiB (peak ${mib(sample.web.hwm)})`,
      );
    }
    t.diagnostic(
      `longest batch of ${BATCH}: ${longestBatch.toFixed(0)} ms; longest frame gap during a batch ${longestFrameGap.toFixed(0)} ms; ` +
        `between batches a timer within ${worstTimer.toFixed(1)} ms, a frame within ${worstFrame.toFixed(1)} ms; ` +
        `a click and a key press within ${worstClick} ms`,
    );

    // No failure, nothing lost, nothing answered twice.
    assert.deepEqual(problems, []);
    assert.equal(totals.lost, 0);
    assert.equal(totals.twice, 0);
    assert.equal(totals.good, TOTAL);
    assert.equal(Object.keys(totals.byCommand).length, 8, "all eight commands ran");

    // The disk holds each document and message exactly once (a command run twice would have
    // written a second file with a counter in its name).
    const listing = (folder) => fs.readdirSync(path.join(workspaceRoot, folder));
    const documents = listing("Documents");
    assert.equal(documents.length, start.docs + created.length);
    for (const name of created) assert.ok(documents.includes(name), `${name} on disk`);
    const outbox = listing("Mail/Outbox");
    assert.equal(outbox.length, start.outbox + queued.length);
    for (const subject of queued) assert.ok(outbox.includes(`${subject}.eml`), `${subject}.eml on disk`);
    assert.equal(listing("SyncQueue").filter((name) => name.endsWith(".json")).length, start.jobs + created.length + queued.length);
    assert.equal(listing("SyncQueue").length, start.jobs + created.length + queued.length, "no temporary files left");

    // Memory: the resident sizes move with the collectors of both processes' script engines,
    // so the middle of the samples just after warm-up is compared with the middle of the last
    // ones. On the long run the largest snapshots (thousands of entries, megabytes of JSON)
    // raise the app's working set by about 25 MiB; the bound leaves room for that and is
    // crossed by a leak of a couple of hundred bytes per command (a lookup of the keyring
    // token that kept 1.3 KB per call made it grow 47 MiB).
    const span = Math.max(1, Math.round(samples.length / 10));
    const warmIndex = samples.indexOf(warm);
    const median = (list, key) => {
      const values = list.map((sample) => sample[key].rss).sort((a, b) => a - b);
      return values[Math.floor(values.length / 2)];
    };
    const early = samples.slice(warmIndex, warmIndex + span);
    const late = samples.slice(-span);
    const commandsBetween = Math.max(1, late[0].done - early[0].done);
    const appGrowth = median(late, "app") - median(early, "app");
    const webGrowth = median(late, "web") - median(early, "web");
    t.diagnostic(
      `growth after warm-up (median of the last ${span} samples less the median of ${span} after warm-up): ` +
        `app ${mib(appGrowth)} MiB (${((appGrowth * 1024) / commandsBetween).toFixed(1)} bytes per command), ` +
        `web process ${mib(webGrowth)} MiB (${((webGrowth * 1024) / commandsBetween).toFixed(1)} bytes per command)`,
    );
    assert.ok(appGrowth < 40 * 1024, `app grew ${mib(appGrowth)} MiB after warm-up`);
    assert.ok(webGrowth < 96 * 1024, `web process grew ${mib(webGrowth)} MiB after warm-up`);

    // Responsive throughout. These bounds tell a window that has stopped answering from a slow
    // one, and leave the figures (printed above) to the benchmark: on an idle machine a timer
    // comes within a few milliseconds and a frame within a few hundred (Xvfb paints with
    // software GL), and a shared two-core machine running a build beside the test has been
    // seen at 1.2 s for a frame. A window whose main loop is stuck misses these bounds by far
    // more than a loaded machine can, so each is ten times or more what load has produced.
    assert.ok(worstTimer < 5_000, `a timer took ${worstTimer} ms between batches`);
    assert.ok(worstFrame < 15_000, `a frame took ${worstFrame} ms between batches`);
    assert.ok(worstClick < 30_000, `a click took ${worstClick} ms`);
  });

  test("afterwards the window reloads, signs in by real clicks and shows the grown workspace", async () => {
    // Signed out again, so that the reloaded interface starts on its sign-in screen.
    const expected = await app.run(async () => {
      await window.mirovaneBridge.invoke("clear_cloud_session", {});
      return { docs: window.__soak.docs };
    });
    await app.navigate("mirovane://localhost/index.html");
    await app.waitForLoad();
    await waitForNotice(app, signedOutPrompt);
    const fill = async (selector, text) => {
      await replaceText(app, await app.findElement(selector), text);
    };
    await fill(".login-card input[type=text]", portalUrl);
    await fill(".login-card input[type=email]", demoAccount.email);
    await fill(".login-card input[type=password]", demoAccount.password);
    await app.click(await app.findElement(".login-card button[type=submit]"));
    await waitForNotice(app, "Mirovane ID connected to this offline workspace");
    const files = await app.request("POST", "/element", {
      using: "xpath",
      value: "//nav[@aria-label='Workspace navigation']/button[normalize-space(.)='Files']",
    });
    await app.click(Object.values(files)[0]);
    const badge = await waitFor(
      () =>
        app.execute(
          "return [...document.querySelectorAll('.panel')].map((p) => p.textContent).find((t) => t.includes('Recent documents')) ?? false",
        ),
      { what: "the Files view" },
    );
    assert.ok(badge.includes(`${expected.docs} local`), `the Files view counts ${expected.docs} documents`);
    // Leave the session's keyring without the token.
    await app.run(() => window.mirovaneBridge.invoke("clear_cloud_session", {}));
  });
});
