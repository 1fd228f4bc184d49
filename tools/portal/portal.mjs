// A local stand-in for the Mirovane cloud portal, for development and tests. It answers the
// three endpoints the desktop interface calls, with one demo account, tokens it issues and
// checks, and support tickets it keeps in memory and lists under /__tickets. Given a mail
// submission server, its sign-in and status answers name it as the account's
// (`services.mail.submission`); given a WebDAV folder, they name it as the account's file
// storage (`services.files.webdav`). An endpoint can be
// made to misbehave (see `behaviours`), to try the interface against a portal that hangs,
// fails, sends an HTML page or a huge answer, or drops the connection.
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";

export const demoAccount = Object.freeze({
  email: "demo@mirovane.example",
  password: "mirovane-demo",
  userId: "usr-demo-0001",
  accountId: "acc-demo-0001",
  name: "Demo User",
});

const apiBase = "/api/portal";
const issueTypes = ["bug", "feature", "support"];
const severities = ["normal", "low", "high", "critical"];
const maxBodyBytes = 1024 * 1024;

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function corsHeaders(request) {
  const origin = request.headers.origin;
  if (origin === undefined) return {};
  // The desktop app's pages come from its own URI scheme (or an opaque "null" origin); the
  // stand-in lets whichever origin asks call it. No cookies are involved, so no credentials flag.
  return { "Access-Control-Allow-Origin": origin, Vary: "Origin" };
}

function send(response, request, status, body) {
  const text = body === undefined ? "" : JSON.stringify(body);
  response.writeHead(status, {
    ...corsHeaders(request),
    "Cache-Control": "no-store",
    ...(body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" }),
    "Content-Length": Buffer.byteLength(text),
  });
  response.end(text);
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > maxBodyBytes) {
        reject(new HttpError(413, "Request body is too large"));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

function parseObject(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new HttpError(400, "Request body must be JSON");
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw new HttpError(400, "Request body must be a JSON object");
  }
  return value;
}

function text(value, name, { min = 0, max = Infinity, required = false } = {}) {
  if (value === undefined && !required) return "";
  if (typeof value !== "string") throw new HttpError(422, `${name} must be a string`);
  if (required && value === "") throw new HttpError(422, `${name} is required`);
  const length = [...value].length;
  if (length < min) throw new HttpError(422, `${name} must be at least ${min} characters`);
  if (length > max) throw new HttpError(422, `${name} must be at most ${max} characters`);
  return value;
}

/**
 * What an endpoint can be made to do instead of answering:
 * - "hang": take the request and never answer (until the connection is closed);
 * - "error": 500 Internal Server Error with an HTML page;
 * - "html": 200 with an HTML page, as a captive portal or a proxy's login page sends;
 * - "huge": 200 with a valid JSON answer of 8 MiB, streamed;
 * - "reset": drop the connection without an answer;
 * - "redirect": answer with a redirect, `status` (301, 302, 303, 307 or 308; 307 when not
 *   given) to the absolute http(s) URL `location`, e.g. another stand-in's address;
 * - "answer": answer `status` (200 when not given) with `body`, any JSON value, sent as JSON, or
 *   with `base64`, bytes sent as they are (as application/json): an answer the portal should
 *   never give, such as a sign-in without a usable token or one whose token is not UTF-8.
 * The last two take their settings with them: { behaviour: "redirect", status, location }.
 */
export const behaviours = Object.freeze(["hang", "error", "html", "huge", "reset", "redirect", "answer"]);

const redirectStatuses = [301, 302, 303, 307, 308];

/** How a submission server's connection is secured, as the desktop's delivery settings name it. */
export const submissionSecurities = Object.freeze(["starttls", "tls", "none"]);

/**
 * A mail submission server as `--smtp` or MIROVANE_PORTAL_SMTP gives it, "host:port:security"
 * ("127.0.0.1:2587:starttls"; an IPv6 host in brackets, "[::1]:2587:none"), as
 * { host, port, security }; an Error saying what is wrong with anything else.
 */
export function parseSubmission(text) {
  const form = `give the submission server as host:port:security (security one of ${submissionSecurities.join(", ")})`;
  const last = text.lastIndexOf(":");
  const middle = last > 0 ? text.lastIndexOf(":", last - 1) : -1;
  if (middle <= 0) throw new Error(`"${text}": ${form}`);
  let host = text.slice(0, middle);
  const portText = text.slice(middle + 1, last);
  const security = text.slice(last + 1);
  if (host.startsWith("[") && host.endsWith("]")) host = host.slice(1, -1);
  if (host === "" || /[\s/[\]]/.test(host)) throw new Error(`"${text}": the host is not a host name or address`);
  const port = /^\d{1,5}$/.test(portText) ? Number(portText) : NaN;
  if (!(port >= 1 && port <= 65535)) throw new Error(`"${text}": the port must be a number from 1 to 65535`);
  if (!submissionSecurities.includes(security)) {
    throw new Error(`"${text}": the security must be one of ${submissionSecurities.join(", ")}`);
  }
  return { host, port, security };
}

/**
 * A WebDAV folder as `--webdav` or MIROVANE_PORTAL_WEBDAV gives it: an absolute http or https
 * URL without a user name or password in it ("https://cloud.example/remote.php/dav/files/demo/"),
 * kept as written; an Error saying what is wrong with anything else.
 */
export function parseWebdav(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`"${text}": give the WebDAV folder as an absolute http or https URL`);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new Error(`"${text}": give the WebDAV folder as an absolute http or https URL`);
  }
  if (url.username !== "" || url.password !== "") {
    throw new Error(`"${text}": the URL must not hold a user name or password`);
  }
  if (text !== text.trim()) throw new Error(`"${text}": the URL must not begin or end with spaces`);
  return text;
}

/**
 * A behaviour as PUT /__behaviour names it, checked, in the form `misbehaving` holds: a name,
 * or for "redirect" and "answer" an object with the name and its settings.
 */
function behaviourOf(wanted) {
  const { behaviour } = wanted;
  if (!behaviours.includes(behaviour)) throw new HttpError(422, `behaviour must be one of ${behaviours.join(", ")}`);
  if (behaviour === "redirect") {
    const status = wanted.status ?? 307;
    if (!redirectStatuses.includes(status)) throw new HttpError(422, `status must be one of ${redirectStatuses.join(", ")}`);
    let location;
    try {
      location = new URL(wanted.location);
    } catch {
      throw new HttpError(422, "location must be an absolute http or https URL");
    }
    if (location.protocol !== "http:" && location.protocol !== "https:") {
      throw new HttpError(422, "location must be an absolute http or https URL");
    }
    return { behaviour, status, location: wanted.location };
  }
  if (behaviour === "answer") {
    const status = wanted.status ?? 200;
    if (!Number.isInteger(status) || status < 200 || status > 599) throw new HttpError(422, "status must be from 200 to 599");
    if (("body" in wanted) === ("base64" in wanted)) throw new HttpError(422, "give either body or base64");
    if ("base64" in wanted && typeof wanted.base64 !== "string") throw new HttpError(422, "base64 must be a string");
    const bytes = "base64" in wanted ? Buffer.from(wanted.base64, "base64") : Buffer.from(JSON.stringify(wanted.body));
    return { behaviour, status, base64: bytes.toString("base64") };
  }
  return behaviour;
}

const htmlPage = (title) => `<!doctype html><html><head><title>${title}</title></head><body><h1>${title}</h1></body></html>`;
const hugeBytes = 8 * 1024 * 1024;

function misbehave(setting, request, response, held) {
  const cors = corsHeaders(request);
  const { behaviour: mode, ...options } = typeof setting === "string" ? { behaviour: setting } : setting;
  switch (mode) {
    case "hang":
      held.add(response);
      response.on("close", () => held.delete(response));
      return;
    case "error":
    case "html": {
      const status = mode === "error" ? 500 : 200;
      const body = htmlPage(mode === "error" ? "500 Internal Server Error" : "Sign in to the network");
      response.writeHead(status, { ...cors, "Content-Type": "text/html; charset=utf-8", "Content-Length": Buffer.byteLength(body) });
      response.end(body);
      return;
    }
    case "huge": {
      // {"user":{...},"padding":"xxxx..."}: valid JSON, written a chunk at a time.
      const head = Buffer.from('{"user":{"id":"usr-huge","email":"huge@mirovane.example","name":"Huge"},"padding":"');
      const tail = Buffer.from('"}');
      const chunk = Buffer.alloc(64 * 1024, "x");
      let left = hugeBytes - head.length - tail.length;
      response.writeHead(200, { ...cors, "Content-Type": "application/json", "Content-Length": hugeBytes });
      response.write(head);
      const pump = () => {
        while (left > 0) {
          const piece = chunk.subarray(0, Math.min(left, chunk.length));
          left -= piece.length;
          if (!response.write(piece)) return void response.once("drain", pump);
        }
        response.end(tail);
      };
      response.on("close", () => (left = 0));
      pump();
      return;
    }
    case "reset":
      request.socket.destroy();
      return;
    case "redirect":
      // The request's body is left unread: whoever follows the redirect sends it again.
      response.writeHead(options.status, { ...cors, Location: options.location, "Cache-Control": "no-store", "Content-Length": 0 });
      response.end();
      return;
    case "answer": {
      const bytes = Buffer.from(options.base64, "base64");
      response.writeHead(options.status, {
        ...cors,
        "Cache-Control": "no-store",
        "Content-Type": "application/json",
        "Content-Length": bytes.length,
      });
      response.end(bytes);
      return;
    }
    default:
      throw new HttpError(500, `Unknown behaviour ${mode}`);
  }
}

/**
 * Creates the stand-in portal: an HTTP server (not yet listening) and its in-memory state.
 * `submission`, a mail submission server as `parseSubmission` gives it, is named in the
 * services of the sign-in and status answers, with the account's address as its user name;
 * without it the mail service names none. `webdav`, a WebDAV folder URL as `parseWebdav` gives
 * it, is named the same way as the files service's folder; without it that service names none.
 * `misbehaving` maps an endpoint path under the API base ("/offline/status") to one of the
 * `behaviours` (with its settings, for those that take some); tests set it directly, other
 * clients through PUT or DELETE /__behaviour.
 */
export function createPortal({ account = demoAccount, submission = null, webdav = null } = {}) {
  const misbehaving = new Map();
  const held = new Set(); // answers a hanging endpoint keeps open
  const tokens = new Map(); // token -> { deviceId, issuedAt }
  const devices = new Map(); // deviceId -> device record
  const tickets = [];

  const user = () => ({ id: account.userId, email: account.email, name: account.name });
  const accountRecord = () => ({
    id: account.accountId,
    mirovaneEmail: account.email,
    plan: "team",
    status: "active",
  });
  const mailAccounts = () => [
    { address: account.email, provider: "Mirovane Mail", primary: true, removable: false },
  ];
  const services = () => ({
    mail: submission
      ? { status: "active", submission: { ...submission, username: account.email } }
      : { status: "active" },
    files: webdav ? { status: "active", webdav: { url: webdav, username: account.email } } : { status: "active" },
    office: { status: "active" },
    support: { status: "active" },
  });

  function authorize(request) {
    const header = request.headers.authorization;
    if (header === undefined || header === "") throw new HttpError(401, "Missing bearer token");
    const match = /^Bearer (.+)$/.exec(header);
    if (!match) throw new HttpError(401, "Authorization must be a bearer token");
    const grant = tokens.get(match[1]);
    if (!grant) throw new HttpError(401, "Offline token is not valid. Sign in again.");
    return grant;
  }

  function login(body) {
    const request = parseObject(body);
    const email = typeof request.email === "string" ? request.email.trim().toLowerCase() : "";
    if (email !== account.email.toLowerCase() || request.password !== account.password) {
      throw new HttpError(401, "Invalid Mirovane ID or password");
    }
    const deviceId = text(request.deviceId, "deviceId", { required: true });
    const now = new Date().toISOString();
    const device = {
      deviceId,
      deviceName: text(request.deviceName, "deviceName"),
      devicePublicKey: text(request.devicePublicKey, "devicePublicKey"),
      platform: text(request.platform, "platform"),
      appVersion: text(request.appVersion, "appVersion"),
      registeredAt: devices.get(deviceId)?.registeredAt ?? now,
      lastSignInAt: now,
    };
    devices.set(deviceId, device);
    const offlineToken = `mow_${randomBytes(24).toString("base64url")}`;
    tokens.set(offlineToken, { deviceId, issuedAt: now });
    return {
      offlineToken,
      user: user(),
      account: accountRecord(),
      device,
      mailAccounts: mailAccounts(),
      services: services(),
    };
  }

  function status(grant) {
    return {
      user: user(),
      account: accountRecord(),
      device: devices.get(grant.deviceId) ?? { deviceId: grant.deviceId },
      mailAccounts: mailAccounts(),
      services: services(),
      checkedAt: new Date().toISOString(),
    };
  }

  function createTicket(grant, body) {
    const request = parseObject(body);
    if (!issueTypes.includes(request.issueType)) throw new HttpError(422, "issueType is not known");
    if (!severities.includes(request.severity)) throw new HttpError(422, "severity is not known");
    text(request.title, "title", { min: 5, max: 180, required: true });
    text(request.description, "description", { min: 10, max: 10000, required: true });
    text(request.reproductionSteps, "reproductionSteps", { max: 5000 });
    text(request.expectedBehavior, "expectedBehavior", { max: 3000 });
    text(request.actualBehavior, "actualBehavior", { max: 3000 });
    const ticket = {
      ticketKey: `MOW-${1001 + tickets.length}`,
      status: "open",
      createdAt: new Date().toISOString(),
    };
    tickets.push({ ...ticket, account: account.email, deviceId: grant.deviceId, body: request, rawBody: body });
    return { ticket };
  }

  async function route(request, response) {
    const url = new URL(request.url ?? "/", "http://portal.invalid");
    const path = url.pathname;
    const method = request.method ?? "GET";

    if (method === "OPTIONS") {
      response.writeHead(204, {
        ...corsHeaders(request),
        "Access-Control-Allow-Methods": "GET, POST, DELETE, OPTIONS",
        "Access-Control-Allow-Headers": request.headers["access-control-request-headers"] ?? "Content-Type, Authorization",
        ...(request.headers["access-control-request-private-network"] === "true"
          ? { "Access-Control-Allow-Private-Network": "true" }
          : {}),
        "Access-Control-Max-Age": "600",
        "Content-Length": 0,
      });
      response.end();
      return;
    }

    const expect = (wanted) => {
      if (method !== wanted) throw new HttpError(405, `Use ${wanted} for ${path}`);
    };
    const mode = path.startsWith(apiBase) ? misbehaving.get(path.slice(apiBase.length)) : undefined;
    if (mode !== undefined) return misbehave(mode, request, response, held);
    switch (path) {
      case `${apiBase}/offline/auth/login`:
        expect("POST");
        return send(response, request, 200, login(await readBody(request)));
      case `${apiBase}/offline/status`:
        expect("GET");
        return send(response, request, 200, status(authorize(request)));
      case `${apiBase}/offline/support/tickets`: {
        expect("POST");
        const grant = authorize(request);
        return send(response, request, 201, createTicket(grant, await readBody(request)));
      }
      case "/__tickets":
        if (method === "DELETE") {
          tickets.length = 0;
          return send(response, request, 204);
        }
        expect("GET");
        return send(response, request, 200, { tickets });
      case "/__behaviour": {
        // PUT {"path": "/offline/status", "behaviour": "hang"}, or with the settings of the
        // behaviours that take some ({"path": ..., "behaviour": "redirect", "status": 307,
        // "location": "http://127.0.0.1:PORT/..."}); DELETE puts every endpoint right.
        if (method === "DELETE") {
          misbehaving.clear();
          return send(response, request, 204);
        }
        expect("PUT");
        const wanted = parseObject(await readBody(request));
        if (typeof wanted.path !== "string" || !behaviours.includes(wanted.behaviour)) {
          throw new HttpError(422, `path must be a string and behaviour one of ${behaviours.join(", ")}`);
        }
        const setting = behaviourOf(wanted);
        misbehaving.set(wanted.path, setting);
        return send(response, request, 200, { path: wanted.path, ...(typeof setting === "string" ? { behaviour: setting } : setting) });
      }
      case "/__answered":
        // What this portal was sent lately, e.g. to tell that a redirect's target got nothing.
        expect("GET");
        return send(response, request, 200, { answered });
      case "/__health":
        return send(response, request, 200, { ok: true });
      default:
        throw new HttpError(404, `No such endpoint: ${path}`);
    }
  }

  // The last requests answered, oldest first, for a test that needs to tell what the portal
  // saw: "METHOD path -> status (ms after the server started)".
  const answered = [];
  const started = Date.now();
  const server = createServer((request, response) => {
    response.on("close", () => {
      const status = response.writableFinished ? response.statusCode : "dropped";
      answered.push(`${request.method} ${request.url} -> ${status} (${Date.now() - started} ms)`);
      if (answered.length > 20) answered.shift();
    });
    route(request, response).catch((failure) => {
      const statusCode = failure instanceof HttpError ? failure.status : 500;
      if (!response.headersSent) send(response, request, statusCode, { error: failure.message || "Portal failure" });
    });
  });

  return { server, tickets, tokens, devices, misbehaving, held, answered };
}
