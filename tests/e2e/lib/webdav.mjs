// The Apache WebDAV server of tests/fixtures/webdav (apache_dav.sh), started on loopback for an
// end-to-end test or a benchmark: its folder on disk, its access log read back one request an
// entry, and Apache's content ETags worked out from bytes.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { readJsonLines } from "./json_lines.mjs";
import { repoRoot } from "./webdriver.mjs";

const run = promisify(execFile);
const script = path.join(repoRoot, "tests", "fixtures", "webdav", "apache_dav.sh");

/**
 * Starts Apache serving `dir`/root at /dav/ on 127.0.0.1: plain HTTP unless `cert` and `key`
 * are given, Basic authentication as `user` when given, content (SHA-1) ETags with
 * `etagDigest`. Resolves once it answers, with { port, url (the /dav/ folder), root,
 * file(name), accessLog(), stop() }.
 */
export async function startApacheDav(dir, { cert, key, user, password, etagDigest = false } = {}) {
  const args = ["start", dir];
  if (cert !== undefined) args.push("--cert", cert, "--key", key);
  else args.push("--plain");
  if (user !== undefined) args.push("--user", user, "--password", password);
  if (etagDigest) args.push("--etag-digest");
  // The script waits for the server itself (6 s at most per try); a loaded machine may take
  // longer to start the script at all, which the test's own limit covers.
  const { stdout } = await run(script, args, { timeout: 120_000 });
  const match = stdout.match(/^ready (\d+)$/m);
  if (!match) throw new Error(`apache_dav.sh said ${JSON.stringify(stdout)}`);
  const port = Number(match[1]);
  const root = path.join(fs.realpathSync(dir), "root");
  const log = path.join(dir, "logs", "access.log");
  return {
    port,
    root,
    url: `${cert !== undefined ? "https" : "http"}://127.0.0.1:${port}/dav/`,
    /** The bytes of a file the server keeps, or null when there is none. */
    file(name) {
      try {
        return fs.readFileSync(path.join(root, name));
      } catch (error) {
        if (error.code === "ENOENT") return null;
        throw error;
      }
    },
    /** The names in the served folder, sorted. */
    names() {
      return fs.readdirSync(root).sort();
    },
    /** Every request logged so far, in order; a last line still being written is left out. */
    accessLog: () => readJsonLines(log),
    async stop() {
      await run(script, ["stop", dir], { timeout: 60_000 });
    },
  };
}

/** The strong ETag Apache gives these bytes when started with --etag-digest (FileETag Digest). */
export function digestEtag(bytes) {
  return `"${createHash("sha1").update(bytes).digest("base64")}"`;
}

/** A name as it appears in a request target: each byte outside [A-Za-z0-9._~-] percent-encoded (as curl_easy_escape does). */
export function escapedName(name) {
  return [...Buffer.from(name, "utf8")]
    .map((b) => (/[A-Za-z0-9._~-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, "0")}`))
    .join("");
}
