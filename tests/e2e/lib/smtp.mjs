// The SMTP submission server of tests/fixtures/smtp, started on loopback for an end-to-end test
// or a benchmark, and what it kept read back as a receiving client reads a message: the
// headers unfolded, encoded words and the quoted-printable body decoded.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { readJsonLines } from "./json_lines.mjs";
import { repoRoot, waitFor } from "./webdriver.mjs";

const fixtureDir = path.join(repoRoot, "tests", "fixtures", "smtp");

/** Makes the fixture's throwaway CA and server certificate in `dir` (tests/fixtures/smtp/make_cert.sh). */
export function makeCertificates(dir) {
  execFileSync(path.join(fixtureDir, "make_cert.sh"), [dir], { stdio: ["ignore", "ignore", "inherit"] });
  return { ca: path.join(dir, "ca.pem"), cert: path.join(dir, "server.pem"), key: path.join(dir, "server.key") };
}

/**
 * Starts the fixture on 127.0.0.1 with a port of its choosing, keeping its messages in
 * `dir`/store (unless `store` is false) and its events in `dir`/log.jsonl. The password is
 * handed over in a file of `dir` rather than on the command line. With `hold`, each message is
 * held after its body, unanswered, until release() is called. Resolves once it listens, with
 * { port, store, log, messages(), events(), release(), stop() }.
 */
export async function startSmtpFixture(dir, { security = "none", user, password, cert, key, store = true, hold = false } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const storeDir = path.join(dir, "store");
  const log = path.join(dir, "log.jsonl");
  const args = [path.join(fixtureDir, "smtp_fixture.py"), "--port", "0", "--security", security, "--log", log];
  if (store) args.push("--store", storeDir);
  const released = path.join(dir, "released");
  if (hold) {
    fs.rmSync(released, { force: true });
    args.push("--hold-data", released);
  }
  if (security !== "none") args.push("--cert", cert, "--key", key);
  if (user !== undefined) {
    const passwordFile = path.join(dir, "password");
    fs.writeFileSync(passwordFile, `${password}\n`, { mode: 0o600 });
    args.push("--user", user, "--password-file", passwordFile);
  }
  // Debian's python3, which has python3-aiosmtpd (another python3 may come first in PATH).
  const child = spawn("/usr/bin/python3", args, { stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  // Python and aiosmtpd start in well under a second; a loaded two-core machine may take
  // several, and the default limit of waitFor (30 s) only tells a failure from that.
  const port = await waitFor(
    () => {
      if (child.exitCode !== null) throw new Error(`the SMTP fixture ended: ${stderr}`);
      const match = stdout.match(/^ready (\d+)\n/);
      return match ? Number(match[1]) : undefined;
    },
    { what: "the SMTP fixture to listen" },
  );
  return {
    port,
    store: storeDir,
    log,
    /** What it wrote on standard error (tracebacks of its own failures). */
    stderr: () => stderr,
    /** The messages it accepted, in order: { name, bytes (Buffer), envelope }. */
    messages() {
      if (!fs.existsSync(storeDir)) return [];
      const out = [];
      for (let n = 1; ; n++) {
        const name = String(n).padStart(6, "0");
        // The .json is written last: once it is there the message is whole.
        const envelope = path.join(storeDir, `${name}.json`);
        if (!fs.existsSync(envelope)) break;
        out.push({
          name,
          bytes: fs.readFileSync(path.join(storeDir, `${name}.eml`)),
          envelope: JSON.parse(fs.readFileSync(envelope, "utf8")),
        });
      }
      return out;
    },
    /** Its log, one event an entry; a last line still being written is left out. */
    events: () => readJsonLines(log),
    /** Lets the messages held (and any later ones) through. */
    release() {
      fs.writeFileSync(released, "");
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/** The bytes of quoted-printable text decoded (RFC 2045: soft line breaks and =XX escapes). */
export function decodeQuotedPrintable(text) {
  const bytes = [];
  const raw = Buffer.from(text.replace(/=\r\n/g, ""), "latin1");
  for (let i = 0; i < raw.length; i++) {
    if (raw[i] === 0x3d && i + 2 < raw.length && /^[0-9A-Fa-f]{2}$/.test(raw.toString("latin1", i + 1, i + 3))) {
      bytes.push(parseInt(raw.toString("latin1", i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(raw[i]);
    }
  }
  return Buffer.from(bytes);
}

/** A header value with its RFC 2047 encoded words (UTF-8, B or Q) decoded. */
export function decodeEncodedWords(value) {
  // White space between two encoded words is not part of the text.
  const joined = value.replace(/(\?=)\s+(?==\?)/g, "$1");
  return joined.replace(/=\?([^?]+)\?([BbQq])\?([^?]*)\?=/g, (_, charset, encoding, text) => {
    if (!/^utf-8$/i.test(charset)) throw new Error(`an encoded word in ${charset}, not UTF-8`);
    const bytes =
      encoding.toUpperCase() === "B"
        ? Buffer.from(text, "base64")
        : decodeQuotedPrintable(text.replace(/_/g, " "));
    return bytes.toString("utf8");
  });
}

/**
 * A stored message read as a client reads it: { headers (name in lower case -> unfolded raw
 * value), subject (decoded), body (the decoded text as UTF-8), rawBody }.
 */
export function readMessage(bytes) {
  const text = bytes.toString("latin1"); // the wire is 7-bit; checked by the callers
  const split = text.indexOf("\r\n\r\n");
  if (split < 0) throw new Error("the message has no blank line after its header");
  const head = text.slice(0, split).replace(/\r\n(?=[ \t])/g, "");
  const headers = new Map();
  for (const line of head.split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon > 0) headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  const rawBody = text.slice(split + 4);
  const encoding = (headers.get("content-transfer-encoding") ?? "7bit").toLowerCase();
  const body =
    encoding === "quoted-printable"
      ? decodeQuotedPrintable(rawBody).toString("utf8")
      : Buffer.from(rawBody, "latin1").toString("utf8");
  return { headers, subject: decodeEncodedWords(headers.get("subject") ?? ""), body, rawBody };
}
