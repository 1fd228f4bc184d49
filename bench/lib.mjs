// What the delivery benchmarks (files_sync.mjs, mail_delivery.mjs) share: their options with
// --build, the throwaway session they insist on, the app they measure, and the figures' units.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

/**
 * The command line's values for `options` and --build DIR (which becomes $MIROVANE_BUILD_DIR);
 * exits unless run through bench/`name`.sh, inside a throwaway home, session bus and keyring.
 */
export function benchOptions(name, options) {
  const { values } = parseArgs({ options: { build: { type: "string" }, ...options } });
  if (values.build) process.env.MIROVANE_BUILD_DIR = path.resolve(values.build);
  if (process.env.MIROVANE_IN_SESSION !== "1") {
    console.error(`run through bench/${name}.sh (a throwaway home, session bus and keyring)`);
    process.exit(2);
  }
  return values;
}

/** The app's executable as the end-to-end tests find it; exits when it has not been built. */
export async function builtApp() {
  const { appBinary } = await import("../tests/e2e/lib/webdriver.mjs");
  const app = appBinary();
  if (!fs.existsSync(app)) {
    console.error(`no app at ${app}: build it first, or give --build DIR`);
    process.exit(2);
  }
  return app;
}

/** The median of a list of numbers. */
export function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** Milliseconds since `start` (a process.hrtime.bigint()). */
export const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
export const seconds = (milliseconds) => `${(milliseconds / 1000).toFixed(2)} s`;

/**
 * Runs a command with its output kept, calling `sample(pid)` as it starts and then every
 * `every` milliseconds until it ends: { ms (how long it took), code, stdout, stderr }.
 */
export async function runSampled(command, args, every, sample) {
  const start = process.hrtime.bigint();
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"] });
  sample(child.pid);
  const timer = setInterval(() => sample(child.pid), every);
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const code = await new Promise((resolve) => child.once("exit", resolve));
  clearInterval(timer);
  return { ms: ms(start), code, stdout, stderr };
}

/** The results as one line of JSON, and the load the machine was under. */
export function printResults(results) {
  console.log("");
  console.log(JSON.stringify(results));
  const load = os.loadavg().map((n) => n.toFixed(1)).join(" ");
  console.log(`load average at the end: ${load} on ${os.cpus().length} cores (a shared machine: figures vary between runs)`);
}
