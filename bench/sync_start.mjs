// The start of a delivery pass: the time from starting `APP sync --now` to its first connection
// to the mail server, for one or more builds in turn. The server is a TCP listener on loopback
// that notes when it accepts and closes at once (the pass files the message as retrying, and
// --now makes it due again for the next run). One queued message and the delivery settings
// (the password in the session's keyring) in a throwaway home of each build's own.
// Runs alternate between the builds, after one unmeasured warm-up each; medians are reported,
// with the ratios to the first build.
//
//   bench/sync_start.sh [--runs N] [APP...]     (default: the app of $MIROVANE_BUILD_DIR, build)
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { parseArgs, promisify } from "node:util";
import { builtApp, median } from "./lib.mjs";

const run = promisify(execFile);
const { values, positionals } = parseArgs({ options: { runs: { type: "string", default: "15" } }, allowPositionals: true });
if (process.env.MIROVANE_IN_SESSION !== "1") {
  console.error("run through bench/sync_start.sh (a throwaway home, session bus and keyring)");
  process.exit(2);
}
const apps = positionals.length ? positionals.map((app) => path.resolve(app)) : [await builtApp()];
const runs = Number(values.runs);

// The listener: each accepted connection settles the waiting run with the time it came.
let accepted;
const server = net.createServer((socket) => {
  const at = process.hrtime.bigint();
  socket.destroy();
  accepted?.(at);
  accepted = undefined;
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const port = server.address().port;

/** A home with user-dirs, one queued message and delivery settings naming the listener. */
async function homeFor(app) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-sync-start-"));
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.mkdirSync(path.join(home, "Documents"));
  fs.writeFileSync(path.join(home, ".config", "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config") };
  const settings = {
    mail: { host: "127.0.0.1", port, security: "none", username: "bench", from: "bench@mirovane.example", password: "bench" },
  };
  await run(app, ["invoke", "save_delivery_settings", JSON.stringify({ settings })], { env });
  await run(app, ["invoke", "queue_outbox_message", JSON.stringify({ to: "reader@example.org", subject: "Start", body: "Hello" })], { env });
  return { home, env };
}

/** Milliseconds from the start of `app sync --now` to the listener's accept. */
async function measure(app, env) {
  const connected = new Promise((resolve) => (accepted = resolve));
  const start = process.hrtime.bigint();
  const child = spawn(app, ["sync", "--now"], { env, stdio: "ignore" });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const first = await Promise.race([connected, exited.then(() => undefined)]);
  await exited;
  if (first === undefined) throw new Error(`${app} sync ended without connecting`);
  return Number(first - start) / 1e6;
}

const homes = [];
const samples = apps.map(() => []);
try {
  for (const app of apps) homes.push(await homeFor(app));
  for (const [i, app] of apps.entries()) await measure(app, homes[i].env); // warm-up, not counted
  for (let r = 0; r < runs; r++) {
    for (const [i, app] of apps.entries()) samples[i].push(await measure(app, homes[i].env));
  }
} finally {
  server.close();
  for (const { home } of homes) fs.rmSync(home, { recursive: true, force: true });
}
const first = median(samples[0]);
for (const [i, app] of apps.entries()) {
  const m = median(samples[i]);
  console.log(`${m.toFixed(2).padStart(8)} ms  ${(m / first).toFixed(3)}x  sync start to first connection (median of ${runs})  ${app}`);
}
console.log(JSON.stringify({ runs, apps, samples }));
