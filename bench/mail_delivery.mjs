// Delivering a full outbox: one `sync` pass of the app against one curl process per message,
// the same messages to the same server over the same TLS, and the window's frames while a pass
// runs. Builds nothing; the app is taken from --build (or $MIROVANE_BUILD_DIR, default build).
//
//  1. A throwaway home; the SMTP fixture (tests/fixtures/smtp) on loopback with STARTTLS,
//     AUTH and its own test CA; N messages queued through `app invoke queue_outbox_message`
//     and the delivery settings saved through `app invoke save_delivery_settings` (the password
//     goes to the session's keyring). Then one `app sync` is timed while its resident memory
//     is read from /proc every 100 ms (placed against the server's log: before sending, at the
//     first message accepted, at each quarter, at the end), with the time per message over the
//     first and last tenth; then the N messages as the app sent them (its copies in
//     "Mail/Sent") are sent again by one `curl --ssl-reqd` process each, one after the other.
//  2. (unless --no-window) A second home with N messages queued, the window opened under
//     WebKitWebDriver and signed in to the portal stand-in, the Sync view shown: the intervals
//     between requestAnimationFrame callbacks are measured in the page for a while idle, then
//     from "Sync now" until the pass ends.
//
//   bench/mail_delivery.sh [--build DIR] [--messages N] [--idle-seconds S] [--no-window]
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { benchOptions, builtApp, ms, printResults, runSampled, seconds } from "./lib.mjs";

const values = benchOptions("mail_delivery", {
  messages: { type: "string", default: "1000" },
  "idle-seconds": { type: "string", default: "10" },
  "no-window": { type: "boolean", default: false },
});
const count = Number(values.messages);
const idleSeconds = Number(values["idle-seconds"]);
const withWindow = !values["no-window"] && Boolean(process.env.DISPLAY);

const { Driver, waitFor } = await import("../tests/e2e/lib/webdriver.mjs");
const { makeOwnHome } = await import("../tests/e2e/lib/desktop.mjs");
const { button, click, open, removeHome, type, waitForNotice } = await import("../tests/e2e/lib/ui.mjs");
const { makeCertificates, startSmtpFixture } = await import("../tests/e2e/lib/smtp.mjs");
const { createPortal, demoAccount } = await import("../tools/portal/portal.mjs");

const run = promisify(execFile);
const app = await builtApp();

const work = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-mail-bench-"));
const certs = makeCertificates(path.join(work, "certs"));
const user = "bench@mirovane.example";
const password = `bench-${randomBytes(9).toString("base64url")}`;
const sender = "bench@mirovane.example";
const recipient = "reader@example.org";
// The messages go to the fixture's log only (no --store): writing and syncing two files per
// message at the server would weigh on both sides alike and hide what is measured.
const smtp = await startSmtpFixture(path.join(work, "smtp"), {
  security: "starttls",
  user,
  password,
  cert: certs.cert,
  key: certs.key,
  store: false,
});


/** A body of about 1 KB: a few paragraphs, some of them not ASCII. */
function bodyOf(n) {
  const lines = [`Message ${n} of ${count}, queued for the delivery benchmark.`, ""];
  for (let i = 0; i < 12; i++) lines.push(`Line ${i}: Grüße aus Köln, naïve façade \u2014 the quick brown fox jumps over the lazy dog.`);
  return lines.join("\n");
}

/** Queues `count` messages with `app invoke`, two processes at a time; the time it took. */
async function queueMessages(label) {
  const start = process.hrtime.bigint();
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const n = ++next;
      const args = { to: recipient, subject: `${label} message ${String(n).padStart(5, "0")}`, body: bodyOf(n) };
      await run(app, ["invoke", "queue_outbox_message", JSON.stringify(args)]);
    }
  };
  await Promise.all([worker(), worker()]);
  return ms(start);
}

async function saveSettings() {
  const settings = {
    mail: {
      host: "127.0.0.1",
      port: smtp.port,
      security: "starttls",
      username: user,
      from: sender,
      caFile: certs.ca,
      password,
    },
  };
  await run(app, ["invoke", "save_delivery_settings", JSON.stringify({ settings })]);
}

/** VmRSS of a process in KiB, or undefined once it is gone. */
function rssOf(pid) {
  try {
    const match = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB$/m);
    return match ? Number(match[1]) : undefined;
  } catch {
    return undefined;
  }
}

const acceptedSince = (connectionsBefore) =>
  smtp.events().filter((e) => e.event === "data" && e.code === 250 && e.connection > connectionsBefore);
const connectionsSoFar = () => smtp.events().filter((e) => e.event === "connect").length;

const results = { messages: count };

// --- 1. One pass against one curl per message --------------------------------------------------

const home = makeOwnHome("mirovane-mail-bench-home-");
const root = path.join(home, "Documents", "Mirovane Offline Workspace");
console.log(`queueing ${count} messages through \`app invoke queue_outbox_message\`...`);
results.queueMs = await queueMessages("Bench");
await saveSettings();
console.log(`queued in ${seconds(results.queueMs)}; delivering them with one \`app sync\`...`);

{
  const connectionsBefore = connectionsSoFar();
  const startedAt = Date.now();
  const samples = [];
  const { ms: passMs, code, stdout, stderr } = await runSampled(app, ["sync"], 100, (pid) => {
    const rss = rssOf(pid);
    if (rss !== undefined) samples.push({ wall: Date.now(), rss });
  });
  results.passMs = passMs;
  const summary = JSON.parse(stdout.match(/^summary (.*)$/m)?.[1] ?? "{}");
  const accepted = acceptedSince(connectionsBefore);
  if (code !== 0 || summary.sent !== count || accepted.length !== count) {
    console.error(`the pass did not deliver every message: exit ${code}, ${JSON.stringify(summary)}, ${accepted.length} at the server\n${stderr}`);
    process.exit(1);
  }
  results.passConnections = connectionsSoFar() - connectionsBefore;
  const first = accepted[0].time;
  const last = accepted.at(-1).time;
  results.firstToLastAcceptedMs = (last - first) * 1000;
  results.beforeFirstAcceptedMs = first * 1000 - startedAt;
  // Resident memory while the messages go out, the samples placed by the server's clock: at
  // the first message accepted (the connection, TLS and the jobs read), then at each quarter
  // of the sending, and at most. A pass that keeps nothing per message stays flat.
  const sending = samples.filter((s) => s.wall >= first * 1000);
  const at = (fraction) => sending[Math.min(sending.length - 1, Math.floor(fraction * (sending.length - 1)))];
  results.rss = {
    samples: samples.length,
    beforeSendingKiB: samples.filter((s) => s.wall < first * 1000).at(-1)?.rss,
    firstAcceptedKiB: at(0).rss,
    quarterKiB: at(0.25).rss,
    halfKiB: at(0.5).rss,
    threeQuartersKiB: at(0.75).rss,
    endKiB: sending.at(-1).rss,
    maxKiB: Math.max(...samples.map((s) => s.rss)),
  };
  // Milliseconds per message over the first and the last tenth, by the server's clock: a pass
  // whose work per message grows with what it has sent already slows down towards the end.
  const tenth = Math.max(1, Math.floor(count / 10));
  const perMessage = (from, to) => ((accepted[to].time - accepted[from].time) * 1000) / (to - from);
  results.msPerMessage = { firstTenth: perMessage(0, tenth), lastTenth: perMessage(count - 1 - tenth, count - 1) };
}

{
  const sent = fs.readdirSync(path.join(root, "Mail", "Sent")).filter((name) => name.startsWith("Bench message "));
  if (sent.length !== count) throw new Error(`${sent.length} copies in Sent, not ${count}`);
  console.log(`sending the same ${count} messages (the app's copies in Sent) with one curl process each...`);
  const connectionsBefore = connectionsSoFar();
  const start = process.hrtime.bigint();
  for (const name of sent) {
    await run("curl", [
      "--silent", "--show-error", "--ssl-reqd", "--cacert", certs.ca,
      "--user", `${user}:${password}`, "--mail-from", sender, "--mail-rcpt", recipient,
      "-T", path.join(root, "Mail", "Sent", name), `smtp://127.0.0.1:${smtp.port}`,
    ]);
  }
  results.curlMs = ms(start);
  const accepted = acceptedSince(connectionsBefore);
  if (accepted.length !== count) throw new Error(`curl: ${accepted.length} messages at the server, not ${count}`);
  results.curlConnections = connectionsSoFar() - connectionsBefore;
}

const kib = (n) => (n === undefined ? "n/a" : `${(n / 1024).toFixed(1)} MiB`);
console.log("");
console.log(`one \`app sync\`:            ${seconds(results.passMs)} for ${count} messages ` +
  `(${(count / (results.passMs / 1000)).toFixed(0)} per second, ${results.passConnections} connection(s); ` +
  `first to last accepted ${seconds(results.firstToLastAcceptedMs)}; ` +
  `${results.msPerMessage.firstTenth.toFixed(1)} ms a message over the first tenth, ` +
  `${results.msPerMessage.lastTenth.toFixed(1)} over the last)`);
console.log(`one curl per message:      ${seconds(results.curlMs)} ` +
  `(${(count / (results.curlMs / 1000)).toFixed(0)} per second, ${results.curlConnections} connections)`);
console.log(`curl / app:                ${(results.curlMs / results.passMs).toFixed(2)}`);
const r = results.rss;
console.log(`sync's resident memory:    ${kib(r.beforeSendingKiB)} before sending, ${kib(r.firstAcceptedKiB)} at the first ` +
  `message accepted, ${kib(r.quarterKiB)} / ${kib(r.halfKiB)} / ${kib(r.threeQuartersKiB)} a quarter / half / three ` +
  `quarters through, ${kib(r.endKiB)} at the end, ${kib(r.maxKiB)} at most (${r.samples} samples, every 100 ms)`);
console.log(`before the first message was accepted: ${seconds(results.beforeFirstAcceptedMs)} (start-up, the jobs paired with their files)`);
console.log(`(queueing ${count} messages with two \`app invoke\` processes at a time took ${seconds(results.queueMs)})`);
await removeHome(home);

// --- 2. The window's frames while a pass runs ------------------------------------------------

/** Longest, 99th percentile and mean of frame intervals, and how many were over 50 ms. */
function frameStats(times) {
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  const sorted = [...gaps].sort((a, b) => a - b);
  return {
    frames: gaps.length,
    longestMs: Math.round(sorted.at(-1) ?? 0),
    p99Ms: Math.round(sorted[Math.floor(0.99 * (sorted.length - 1))] ?? 0),
    meanMs: Number((gaps.reduce((a, b) => a + b, 0) / Math.max(gaps.length, 1)).toFixed(1)),
    over50: gaps.filter((g) => g > 50).length,
  };
}

// Keeps performance.now() at every animation frame until window.__frames.running is false.
const startFrames = `window.__frames = { times: [], running: true };
  const tick = () => { window.__frames.times.push(performance.now()); if (window.__frames.running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;
const stopFrames = "window.__frames.running = false; return window.__frames.times;";

if (withWindow) {
  const home2 = makeOwnHome("mirovane-mail-bench-window-");
  console.log("");
  console.log(`second part: ${count} messages queued in a new home, delivered while the window shows the Sync view...`);
  await queueMessages("Window");
  const portal = createPortal();
  await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
  const driver = await Driver.start();
  let session;
  try {
    // No delivery settings yet: the app starts no pass by itself before they are saved.
    session = await driver.newSession();
    await session.waitForLoad();
    await session.setTimeouts({ script: 30_000 });
    await waitForNotice(session, "Sign in with your Mirovane ID to connect this device");
    await type(session, "Mirovane cloud URL", `http://127.0.0.1:${portal.server.address().port}`);
    await type(session, "Mirovane ID", demoAccount.email);
    await type(session, "Password", demoAccount.password);
    await click(session, button("Connect this device"));
    await waitForNotice(session, "Mirovane ID connected to this offline workspace", 60_000);
    await open(session, "Sync");
    await waitFor(() => session.execute("return document.querySelectorAll('.sync-row').length > 0"), { what: "the Sync view's rows" });
    await session.execute(`window.__passes = [];
      window.addEventListener('mirovane:sync-finished', (event) => window.__passes.push(event.detail));`);

    // Idle, asked as often as during the pass below, so that the asking weighs on both alike.
    const poll = "return window.__passes[0] ?? false";
    await session.execute(startFrames);
    const idleStart = process.hrtime.bigint();
    await waitFor(async () => (await session.execute(poll)) === false && ms(idleStart) >= idleSeconds * 1000, {
      timeout: idleSeconds * 1000 + 60_000,
      interval: 200,
      what: "the idle time to pass",
    });
    const idle = frameStats(await session.execute(stopFrames));

    // Stored through the command line: the window hears nothing of it, and starts no pass.
    await saveSettings();
    const connectionsBefore = connectionsSoFar();
    await session.execute(startFrames);
    const start = process.hrtime.bigint();
    await click(session, button("Sync now"));
    // A pass of this size takes a minute or so on a loaded two-core machine; ten only tell a
    // hang from that.
    const outcome = await waitFor(() => session.execute(poll), {
      timeout: 600_000,
      interval: 200,
      what: "the pass to end",
    });
    const passMs = ms(start);
    const busy = frameStats(await session.execute(stopFrames));
    if (outcome.sent !== count || acceptedSince(connectionsBefore).length !== count) {
      throw new Error(`the pass in the window delivered ${outcome.sent} of ${count}`);
    }
    results.window = { idle, pass: busy, passMs };
    const line = (s) => `longest ${s.longestMs} ms, 99th percentile ${s.p99Ms} ms, mean ${s.meanMs} ms, ${s.over50} over 50 ms (${s.frames} frames)`;
    console.log(`frames idle (${idleSeconds} s):      ${line(idle)}`);
    console.log(`frames during the pass:  ${line(busy)}`);
    console.log(`the pass from "Sync now" to its end in the page: ${seconds(passMs)}`);
  } finally {
    await session?.delete();
    await driver.stop();
    portal.server.closeAllConnections();
    await new Promise((resolve) => portal.server.close(resolve));
    await removeHome(home2);
  }
}

await smtp.stop();
fs.rmSync(work, { recursive: true, force: true });
printResults(results);
