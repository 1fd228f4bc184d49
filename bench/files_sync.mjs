// Uploading a full Documents folder: one `sync` pass of the app against one curl process per
// file, the same files to the same Apache WebDAV server over the same TLS, then one large file
// both ways; the pass's peak resident memory each time. Builds nothing; the app is taken from
// --build (or $MIROVANE_BUILD_DIR, default build).
//
//  1. A throwaway home; Apache (tests/fixtures/webdav/apache_dav.sh) on loopback over HTTPS with
//     Basic authentication and the test CA of tests/fixtures/smtp/make_cert.sh, its served
//     folder holding two empty folders, app/ (the app's storage) and curl/. N documents made
//     through the app's own command, `app invoke create_office_document` (two processes at a
//     time), which writes each package into "Documents" and queues its upload job; each package
//     is then padded to about K KiB with a stored entry of random bytes (written to a temporary
//     name and renamed over it, as an office suite saves). The delivery settings are saved
//     through `app invoke save_delivery_settings` (the password goes to the session's keyring)
//     and checked with `app invoke check_delivery_settings`.
//  2. One `app sync` is timed while its VmRSS and VmHWM are read from /proc every 50 ms; every
//     file at the server is compared with its document. Then the same N files are uploaded by
//     one `curl -T FILE --cacert … --user … https://…/dav/curl/NAME` process each, one after
//     the other, and compared too. An `app sync` with nothing left to upload is timed as well:
//     what a pass costs over this workspace before it uploads anything.
//  3. One document padded to M MiB, uploaded by one `app sync` (the workspace still holds the N
//     uploaded documents and their jobs) and by one `curl -T`, with the peak resident memory of
//     both.
//
//   bench/files_sync.sh [--build DIR] [--documents N] [--document-kib K] [--large-mib M]
import { execFile } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { benchOptions, builtApp, ms, printResults, runSampled, seconds } from "./lib.mjs";

const values = benchOptions("files_sync", {
  documents: { type: "string", default: "1000" },
  "document-kib": { type: "string", default: "20" },
  "large-mib": { type: "string", default: "200" },
});
const count = Number(values.documents);
const documentKib = Number(values["document-kib"]);
const largeMib = Number(values["large-mib"]);

const { makeOwnHome } = await import("../tests/e2e/lib/desktop.mjs");
const { removeHome } = await import("../tests/e2e/lib/ui.mjs");
const { makeCertificates } = await import("../tests/e2e/lib/smtp.mjs");
const { escapedName, startApacheDav } = await import("../tests/e2e/lib/webdav.mjs");

const run = promisify(execFile);
const app = await builtApp();

const work = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-files-bench-"));
// Searchable by others: where user namespaces are refused, Apache runs as nobody.
fs.chmodSync(work, 0o755);
const certs = makeCertificates(path.join(work, "certs"));
const user = "bench@mirovane.example";
const password = `bench-${randomBytes(9).toString("base64url")}`;
const davDir = path.join(work, "dav");
for (const folder of ["app", "curl"]) fs.mkdirSync(path.join(davDir, "root", folder), { recursive: true });
const dav = await startApacheDav(davDir, { cert: certs.cert, key: certs.key, user, password });
const storageUrl = `https://127.0.0.1:${dav.port}/dav/app/`;
const curlUrl = `https://127.0.0.1:${dav.port}/dav/curl/`;

const home = makeOwnHome("mirovane-files-bench-home-");
const root = path.join(home, "Documents", "Mirovane Offline Workspace");
const documents = path.join(root, "Documents");

const mib = (kib) => (kib === undefined ? "n/a" : `${(kib / 1024).toFixed(1)} MiB`);

/**
 * Pads each OpenDocument package to about `bytes` with a stored entry of random bytes, as one
 * Python process: the package written again to a temporary name and renamed over the document.
 */
async function pad(files, bytes) {
  const program = String.raw`
import os, sys, zipfile
target = int(sys.argv[1])
for path in sys.argv[2:]:
    temp = os.path.join(os.path.dirname(path), "lu%s.tmp" % os.urandom(4).hex())
    name = "Pictures/padding.bin"
    # A stored entry costs its data, a local header and a central directory record.
    room = target - os.path.getsize(path) - (30 + 46 + 2 * len(name))
    with zipfile.ZipFile(path) as old, zipfile.ZipFile(temp, "w") as new:
        for info in old.infolist():
            new.writestr(info, old.read(info.filename))
        new.writestr(zipfile.ZipInfo(name), os.urandom(max(room, 0)), compress_type=zipfile.ZIP_STORED)
    # On the disk before the pass starts, as a document saved a while ago is: otherwise the
    # pass's first fsync waits for the file system to write out these bytes too.
    with open(temp, "rb") as written:
        os.fsync(written.fileno())
    os.replace(temp, path)
`;
  // Argument lists stay well under the kernel's limit in batches of 200 paths.
  for (let i = 0; i < files.length; i += 200) {
    await run("/usr/bin/python3", ["-c", program, String(bytes), ...files.slice(i, i + 200)], { maxBuffer: 1 << 20 });
  }
}

/** Creates documents through `app invoke create_office_document`, two processes at a time; their paths. */
async function createDocuments(titles) {
  const paths = new Array(titles.length);
  let next = 0;
  const worker = async () => {
    while (next < titles.length) {
      const n = next++;
      const { stdout } = await run(app, ["invoke", "create_office_document", JSON.stringify({ kind: "document", title: titles[n] })]);
      paths[n] = JSON.parse(stdout).path;
    }
  };
  await Promise.all([worker(), worker()]);
  return paths;
}

/** VmRSS and VmHWM of a process in KiB, or undefined once it is gone. */
function memoryOf(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    const rss = status.match(/^VmRSS:\s+(\d+) kB$/m);
    const hwm = status.match(/^VmHWM:\s+(\d+) kB$/m);
    return rss && hwm ? { rss: Number(rss[1]), hwm: Number(hwm[1]) } : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Runs a command, reading its memory from /proc every 50 ms: the time it took, its output, and
 * the highest VmHWM read (its peak resident memory up to the last reading, at most 50 ms before
 * it ended) and the highest VmRSS read.
 */
async function measured(command, args) {
  let peak = 0;
  let rss = 0;
  let samples = 0;
  const ran = await runSampled(command, args, 50, (pid) => {
    const memory = memoryOf(pid);
    if (memory === undefined) return;
    samples += 1;
    peak = Math.max(peak, memory.hwm);
    rss = Math.max(rss, memory.rss);
  });
  return { ...ran, peakKiB: peak || undefined, maxRssKiB: rss || undefined, samples };
}

/** One `app sync`, measured; fails unless it uploaded `expected` documents. */
async function syncPass(expected) {
  const from = dav.accessLog().length;
  const startedAt = Date.now();
  const pass = await measured(app, ["sync"]);
  const summary = JSON.parse(pass.stdout.match(/^summary (.*)$/m)?.[1] ?? "{}");
  if (pass.code !== 0 || summary.uploaded !== expected || summary.failed !== 0 || summary.retrying !== 0) {
    console.error(`the pass did not upload ${expected}: exit ${pass.code}, ${JSON.stringify(summary)}\n${pass.stdout.slice(-2000)}\n${pass.stderr}`);
    process.exit(1);
  }
  const logged = dav.accessLog().slice(from);
  const requests = {};
  for (const e of logged) requests[e.method] = (requests[e.method] ?? 0) + 1;
  // By the server's clock: the time before the first upload (start-up, the jobs read), and the
  // milliseconds per document over the first and the last tenth of the uploads: a pass whose
  // work per document grows with what it has done already slows down towards the end.
  const puts = logged.filter((e) => e.method === "PUT").map((e) => e.time * 1000);
  const timeline = { beforeFirstUploadMs: puts.length > 0 ? puts[0] - startedAt : undefined };
  if (puts.length >= 20) {
    const tenth = Math.floor(puts.length / 10);
    const perDocument = (a, b) => (puts[b] - puts[a]) / (b - a);
    timeline.msPerDocument = { firstTenth: perDocument(0, tenth), lastTenth: perDocument(puts.length - 1 - tenth, puts.length - 1) };
  }
  return { ...pass, requests, timeline };
}

const sha256 = async (file) => {
  const hash = createHash("sha256");
  for await (const chunk of fs.createReadStream(file)) hash.update(chunk);
  return hash.digest("hex");
};

/** Fails unless the server keeps each file under `folder`, byte for byte. */
async function checkStored(files, folder) {
  for (const file of files) {
    const stored = path.join(dav.root, folder, path.basename(file));
    if (!fs.existsSync(stored) || (await sha256(stored)) !== (await sha256(file))) {
      throw new Error(`the server's ${folder}/${path.basename(file)} is not the document`);
    }
  }
}

/** Uploads each file with one curl process, one after the other; the time it took. */
async function curlEach(files) {
  const start = process.hrtime.bigint();
  for (const file of files) {
    await run("curl", [
      "--silent", "--show-error", "--fail", "--cacert", certs.ca, "--user", `${user}:${password}`,
      "-T", file, `${curlUrl}${escapedName(path.basename(file))}`,
    ]);
  }
  return ms(start);
}

const results = { documents: count, documentKib, largeMib };

// --- 1. The documents ---------------------------------------------------------------------------

console.log(`creating ${count} documents through \`app invoke create_office_document\`...`);
let start = process.hrtime.bigint();
const titles = Array.from({ length: count }, (_, i) => `Bench document ${String(i + 1).padStart(5, "0")}`);
const files = await createDocuments(titles);
results.createMs = ms(start);
start = process.hrtime.bigint();
await pad(files, documentKib * 1024);
results.padMs = ms(start);
// The document a new workspace is seeded with is left out: N documents go, no more.
fs.rmSync(path.join(documents, "Welcome to Mirovane Offline.odt"), { force: true });
const sizes = files.map((file) => fs.statSync(file).size);
results.documentBytes = { min: Math.min(...sizes), max: Math.max(...sizes), total: sizes.reduce((a, b) => a + b, 0) };
const queued = fs.readdirSync(path.join(root, "SyncQueue")).length;
if (queued !== count) throw new Error(`${queued} jobs queued, not ${count}`);

await run(app, ["invoke", "save_delivery_settings", JSON.stringify({
  settings: { files: { url: storageUrl, username: user, caFile: certs.ca, password } },
})]);
const check = await run(app, ["invoke", "check_delivery_settings", JSON.stringify({ part: "files", settings: {} })]);
if (check.stdout.trim() !== "null") throw new Error(`the storage check said ${check.stdout}`);
console.log(`created in ${seconds(results.createMs)}, padded to about ${documentKib} KiB in ${seconds(results.padMs)}; uploading them with one \`app sync\`...`);

// --- 2. One pass against one curl per file -----------------------------------------------------

const pass = await syncPass(count);
results.pass = { ms: pass.ms, peakKiB: pass.peakKiB, maxRssKiB: pass.maxRssKiB, samples: pass.samples, requests: pass.requests, ...pass.timeline };
await checkStored(files, "app");
const idle = await syncPass(0);
results.emptyPassMs = idle.ms;

console.log(`sending the same ${count} files with one curl process each...`);
results.curlMs = await curlEach(files);
await checkStored(files, "curl");

// --- 3. One large file ------------------------------------------------------------------------

console.log(`one document padded to ${largeMib} MiB...`);
const [large] = await createDocuments([`Bench large ${largeMib} MiB`]);
await pad([large], largeMib * 1024 * 1024);
results.largeBytes = fs.statSync(large).size;
const largePass = await syncPass(1);
results.largePass = { ms: largePass.ms, peakKiB: largePass.peakKiB, maxRssKiB: largePass.maxRssKiB, samples: largePass.samples, requests: largePass.requests, ...largePass.timeline };
await checkStored([large], "app");
const largeCurl = await measured("curl", [
  "--silent", "--show-error", "--fail", "--cacert", certs.ca, "--user", `${user}:${password}`,
  "-T", large, `${curlUrl}${escapedName(path.basename(large))}`,
]);
if (largeCurl.code !== 0) throw new Error(`curl failed: ${largeCurl.stderr}`);
results.largeCurl = { ms: largeCurl.ms, peakKiB: largeCurl.peakKiB, maxRssKiB: largeCurl.maxRssKiB };
await checkStored([large], "curl");

// --- Report ------------------------------------------------------------------------------------

const b = results.documentBytes;
const perSecond = (n, milliseconds) => (n / (milliseconds / 1000)).toFixed(0);
const rate = (bytes, milliseconds) => `${(bytes / 1048576 / (milliseconds / 1000)).toFixed(1)} MiB/s`;
const requestText = (r) => Object.entries(r).map(([method, n]) => `${n} ${method}`).join(", ");
console.log("");
console.log(`${count} documents of ${(b.min / 1024).toFixed(1)}-${(b.max / 1024).toFixed(1)} KiB (${mib(b.total / 1024)} in all), HTTPS with Basic authentication:`);
console.log(`  one \`app sync\`:         ${seconds(results.pass.ms)} (${perSecond(count, results.pass.ms)} documents a second; ` +
  `requests: ${requestText(results.pass.requests)}; one connection kept open)`);
console.log(`  one curl per file:      ${seconds(results.curlMs)} (${perSecond(count, results.curlMs)} a second; ${count} PUT, ` +
  `a connection and a TLS handshake each)`);
console.log(`  curl / app:             ${(results.curlMs / results.pass.ms).toFixed(2)}`);
const tenths = results.pass.msPerDocument;
console.log(`  the pass by the server's clock: ${seconds(results.pass.beforeFirstUploadMs)} before the first upload` +
  (tenths ? `; ${tenths.firstTenth.toFixed(1)} ms a document over the first tenth, ${tenths.lastTenth.toFixed(1)} over the last` : ""));
console.log(`  sync's peak resident memory: ${mib(results.pass.peakKiB)} (VmHWM; highest VmRSS read ${mib(results.pass.maxRssKiB)}, ` +
  `${results.pass.samples} readings every 50 ms)`);
console.log(`  an \`app sync\` with nothing to upload, over the same workspace: ${seconds(results.emptyPassMs)}`);
console.log(`one file of ${mib(results.largeBytes / 1024)}:`);
console.log(`  one \`app sync\`:         ${seconds(results.largePass.ms)} (${rate(results.largeBytes, results.largePass.ms)}; ` +
  `requests: ${requestText(results.largePass.requests)})`);
console.log(`  curl -T:                ${seconds(results.largeCurl.ms)} (${rate(results.largeBytes, results.largeCurl.ms)})`);
console.log(`  curl / app:             ${(results.largeCurl.ms / results.largePass.ms).toFixed(2)} ` +
  `(the pass began its upload ${seconds(results.largePass.beforeFirstUploadMs)} after it started)`);
console.log(`  sync's peak resident memory: ${mib(results.largePass.peakKiB)} (VmHWM; highest VmRSS read ${mib(results.largePass.maxRssKiB)}); ` +
  `curl's: ${mib(results.largeCurl.peakKiB)}`);
console.log(`(creating ${count} documents with two \`app invoke\` processes at a time took ${seconds(results.createMs)}; padding them ${seconds(results.padMs)})`);

await dav.stop();
await removeHome(home);
fs.rmSync(work, { recursive: true, force: true });
printResults(results);
