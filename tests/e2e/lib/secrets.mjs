// Where a secret the app is handed may end up: the keyring, the files it writes and its own
// output. The app is started through a wrapper that keeps its standard output and error in a
// folder outside the home that is searched; WebKit's processes and the app's sync passes
// inherit both.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { appBinary } from "./webdriver.mjs";

const run = promisify(execFile);

/**
 * Makes a folder of the calling file's own (outside the home) with a wrapper that starts the
 * app with its output kept there: { dir, stdoutFile, stderrFile, wrapper, stderrTail(n) }.
 */
export function keepAppOutput(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const stdoutFile = path.join(dir, "stdout.txt");
  const stderrFile = path.join(dir, "stderr.txt");
  const wrapper = path.join(dir, "app.sh");
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec '${appBinary()}' "$@" >>'${stdoutFile}' 2>>'${stderrFile}'\n`, { mode: 0o755 });
  return {
    dir,
    stdoutFile,
    stderrFile,
    wrapper,
    /** The last `length` characters of the app's standard error so far. */
    stderrTail: (length) => (fs.existsSync(stderrFile) ? fs.readFileSync(stderrFile, "utf8").slice(-length) : ""),
  };
}

/**
 * Starts the app through the wrapper of `output` in a new session of `driver`, with the page's
 * console on standard output, and runs `recorder` (a function without arguments, sent as its
 * text) in the page.
 */
export async function startWithOutput(driver, output, recorder) {
  const app = await driver.newSession({ binary: output.wrapper, args: ["--console-to-stdout"] });
  await app.waitForLoad();
  await app.setTimeouts({ script: 20_000 });
  await app.execute(`(${recorder.toString()})()`);
  return app;
}

/** What the session's keyring holds under the app's `item`, or "" when nothing. */
export async function keyringItem(item) {
  try {
    const { stdout } = await run("secret-tool", ["lookup", "application", "mirovane-offline-workspace", "item", item]);
    return stdout;
  } catch {
    return "";
  }
}

/** Every regular file below `dir` (links not followed), optionally only those changed since `since`. */
export function* filesBelow(dir, { since = 0, skip = [] } = {}) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return; // gone meanwhile, or not readable
  }
  for (const entry of entries) {
    const full = path.join(dir, entry.name);
    if (skip.some((s) => full === s || full.startsWith(`${s}/`))) continue;
    if (entry.isDirectory()) {
      yield* filesBelow(full, { since, skip });
    } else if (entry.isFile()) {
      try {
        if (since === 0 || fs.statSync(full).mtimeMs >= since) yield full;
      } catch {
        // removed meanwhile
      }
    }
  }
}

/** The files of `home` and the app's output streams that hold the secret (UTF-8 or UTF-16). */
export function placesHolding(secret, home, output) {
  const patterns = [Buffer.from(secret, "utf8"), Buffer.from(secret, "utf16le")];
  const places = [];
  let searched = 0;
  const search = (label, file) => {
    let bytes;
    try {
      bytes = fs.readFileSync(file);
    } catch {
      return; // removed meanwhile
    }
    searched += 1;
    if (patterns.some((pattern) => bytes.includes(pattern))) places.push(label);
  };
  for (const file of filesBelow(home)) search(file, file);
  search("standard output", output.stdoutFile);
  search("standard error", output.stderrFile);
  return { places, searched };
}

/**
 * The last check of a test that typed a password the app keeps in the keyring under `item`:
 * the search finds the password where it is written, the page shows it nowhere, and once the
 * app has ended (its output complete, what it kept in the home written) no file of `home`
 * and neither output stream holds it while the keyring still does. Ends the app's session.
 */
export async function assertOnlyInKeyring(app, { secret, item, home, output }) {
  const control = path.join(home, ".cache", "search-control.bin");
  fs.writeFileSync(control, Buffer.from(`x${secret}y`, "utf16le"));
  assert.deepEqual(placesHolding(secret, home, output).places, [control]);
  fs.rmSync(control);

  const page = await app.execute(
    "return document.documentElement.outerHTML + [...document.querySelectorAll('input, textarea')].map((e) => e.value).join('\\n')",
  );
  assert.equal(page.includes(secret), false);
  await app.delete();
  const { places, searched } = placesHolding(secret, home, output);
  assert.deepEqual(places, []);
  assert.equal(await keyringItem(item), secret, "the keyring still holds it");
  console.log(`the password was searched for in ${searched} files of the home and the app's output: not found`);
}
