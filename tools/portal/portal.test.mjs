import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { createPortal, demoAccount, parseSubmission, parseWebdav } from "./portal.mjs";

const appOrigin = "mirovane://localhost";
let portal;
let base;

before(async () => {
  portal = createPortal();
  portal.server.listen(0, "127.0.0.1");
  await once(portal.server, "listening");
  base = `http://127.0.0.1:${portal.server.address().port}`;
});

after(() => {
  portal.server.closeAllConnections();
  portal.server.close();
});

const identity = {
  deviceId: "mow-0b7c1e52-1a0e-4c1b-9d61-3f0f6a2b8c11",
  deviceName: "test-host",
  devicePublicKey: "mirovane-device-key-5e0a4f43-9b9f-4b5c-8f61-0b1e2d3c4a5b",
};

async function call(path, { method = "GET", token, body, origin = appOrigin } = {}) {
  const headers = { Origin: origin };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (token !== undefined) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${base}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
  });
  const text = await response.text();
  return { response, json: text === "" ? undefined : JSON.parse(text) };
}

async function signIn(overrides = {}) {
  return call("/api/portal/offline/auth/login", {
    method: "POST",
    body: {
      email: demoAccount.email,
      password: demoAccount.password,
      ...identity,
      platform: "Linux x86_64",
      appVersion: "0.1.0",
      ...overrides,
    },
  });
}

const ticket = {
  issueType: "bug",
  severity: "high",
  title: "Crash on start",
  description: "The window closes right after it opens.",
  reproductionSteps: "Start the app",
  expectedBehavior: "",
  actualBehavior: "",
  environment: { appVersion: "0.1.0", platform: "desktop", online: true },
  tags: ["offline-workspace", "bug"],
};

describe("sign-in", () => {
  it("issues a token with the account, device, mail accounts and services", async () => {
    const { response, json } = await signIn({ email: "  Demo@Mirovane.example " });
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("access-control-allow-origin"), appOrigin);
    assert.match(json.offlineToken, /^mow_[A-Za-z0-9_-]{32}$/);
    assert.deepEqual(json.user, { id: demoAccount.userId, email: demoAccount.email, name: demoAccount.name });
    assert.equal(json.account.mirovaneEmail, demoAccount.email);
    assert.equal(json.device.deviceId, identity.deviceId);
    assert.equal(json.device.devicePublicKey, identity.devicePublicKey);
    assert.deepEqual(json.mailAccounts.map((m) => [m.address, m.provider]), [[demoAccount.email, "Mirovane Mail"]]);
    assert.equal(typeof json.services, "object");
  });

  for (const [name, overrides, status, error] of [
    ["a wrong password", { password: "nope" }, 401, "Invalid Mirovane ID or password"],
    ["an unknown account", { email: "someone@mirovane.example" }, 401, "Invalid Mirovane ID or password"],
    ["no device", { deviceId: "" }, 422, "deviceId is required"],
  ]) {
    it(`refuses ${name} with an error text`, async () => {
      const { response, json } = await signIn(overrides);
      assert.equal(response.status, status);
      assert.deepEqual(json, { error });
    });
  }

  it("refuses a body that is not a JSON object", async () => {
    const { response, json } = await call("/api/portal/offline/auth/login", { method: "POST", body: "[1]" });
    assert.equal(response.status, 400);
    assert.equal(json.error, "Request body must be a JSON object");
  });
});

describe("account status", () => {
  it("answers a valid token without handing out a token", async () => {
    const { json: session } = await signIn();
    const { response, json } = await call("/api/portal/offline/status", { token: session.offlineToken });
    assert.equal(response.status, 200);
    assert.equal(json.offlineToken, undefined);
    assert.equal(json.account.mirovaneEmail, demoAccount.email);
    assert.equal(json.device.deviceId, identity.deviceId);
    assert.equal(json.mailAccounts[0].address, demoAccount.email);
  });

  for (const [name, token, error] of [
    ["a missing token", undefined, "Missing bearer token"],
    ["a wrong token", "mow_forged", "Offline token is not valid. Sign in again."],
  ]) {
    it(`answers ${name} with 401`, async () => {
      const { response, json } = await call("/api/portal/offline/status", { token });
      assert.equal(response.status, 401);
      assert.equal(response.statusText, "Unauthorized");
      assert.deepEqual(json, { error });
    });
  }
});

describe("support tickets", () => {
  it("keeps accepted tickets with their raw body and lists them", async () => {
    await call("/__tickets", { method: "DELETE" });
    const { json: session } = await signIn();
    const first = await call("/api/portal/offline/support/tickets", { method: "POST", token: session.offlineToken, body: ticket });
    const second = await call("/api/portal/offline/support/tickets", {
      method: "POST",
      token: session.offlineToken,
      body: { ...ticket, issueType: "feature", tags: ["offline-workspace", "feature"] },
    });
    assert.equal(first.response.status, 201);
    assert.match(first.json.ticket.ticketKey, /^MOW-\d+$/);
    assert.notEqual(first.json.ticket.ticketKey, second.json.ticket.ticketKey);
    const { json } = await call("/__tickets");
    assert.equal(json.tickets.length, 2);
    assert.equal(json.tickets[0].ticketKey, first.json.ticket.ticketKey);
    assert.equal(json.tickets[0].rawBody, JSON.stringify(ticket));
    assert.equal(json.tickets[0].deviceId, identity.deviceId);
    assert.equal(json.tickets[1].body.issueType, "feature");
  });

  it("refuses tickets without a valid token and stores nothing", async () => {
    await call("/__tickets", { method: "DELETE" });
    for (const token of [undefined, "mow_forged"]) {
      const { response, json } = await call("/api/portal/offline/support/tickets", { method: "POST", token, body: ticket });
      assert.equal(response.status, 401);
      assert.equal(typeof json.error, "string");
    }
    assert.deepEqual((await call("/__tickets")).json.tickets, []);
  });

  for (const [name, change, error] of [
    ["a short summary", { title: "Bug" }, "title must be at least 5 characters"],
    ["short details", { description: "too short" }, "description must be at least 10 characters"],
    ["an unknown type", { issueType: "praise" }, "issueType is not known"],
    ["long steps", { reproductionSteps: "x".repeat(5001) }, "reproductionSteps must be at most 5000 characters"],
  ]) {
    it(`refuses ${name}`, async () => {
      const { json: session } = await signIn();
      const { response, json } = await call("/api/portal/offline/support/tickets", {
        method: "POST",
        token: session.offlineToken,
        body: { ...ticket, ...change },
      });
      assert.equal(response.status, 422);
      assert.deepEqual(json, { error });
    });
  }
});

describe("cross-origin calls", () => {
  it("answers the preflight of the app's origin", async () => {
    const response = await fetch(`${base}/api/portal/offline/support/tickets`, {
      method: "OPTIONS",
      headers: {
        Origin: appOrigin,
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization,content-type",
      },
    });
    assert.equal(response.status, 204);
    assert.equal(response.headers.get("access-control-allow-origin"), appOrigin);
    assert.match(response.headers.get("access-control-allow-methods"), /POST/);
    assert.equal(response.headers.get("access-control-allow-headers"), "authorization,content-type");
    assert.equal(response.headers.get("access-control-allow-credentials"), null);
  });

  it("names the origin on failures too, so the page can read the error text", async () => {
    const { response } = await call("/api/portal/offline/status", { origin: "null" });
    assert.equal(response.status, 401);
    assert.equal(response.headers.get("access-control-allow-origin"), "null");
  });

  it("answers unknown paths with 404 and an error", async () => {
    const { response, json } = await call("/api/portal/offline/nothing");
    assert.equal(response.status, 404);
    assert.equal(typeof json.error, "string");
  });
});

describe("misbehaving endpoints", () => {
  const statusPath = "/api/portal/offline/status";
  const behave = (behaviour) => call("/__behaviour", { method: "PUT", body: { path: "/offline/status", behaviour } });
  after(() => portal.misbehaving.clear());

  it("sends a 500 HTML page, an HTML page with 200, and drops a connection", async () => {
    assert.equal((await behave("error")).response.status, 200);
    let response = await fetch(`${base}${statusPath}`, { headers: { Origin: appOrigin } });
    assert.equal(response.status, 500);
    assert.equal(response.headers.get("access-control-allow-origin"), appOrigin);
    assert.match(await response.text(), /^<!doctype html>/);
    await behave("html");
    response = await fetch(`${base}${statusPath}`);
    assert.equal(response.status, 200);
    assert.match(response.headers.get("content-type"), /^text\/html/);
    await behave("reset");
    await assert.rejects(fetch(`${base}${statusPath}`), TypeError);
  });

  it("streams an 8 MiB JSON answer", async () => {
    await behave("huge");
    const response = await fetch(`${base}${statusPath}`);
    const text = await response.text();
    assert.equal(Buffer.byteLength(text), 8 * 1024 * 1024);
    assert.equal(JSON.parse(text).user.email, "huge@mirovane.example");
  });

  it("holds a request open until the client gives up", async () => {
    await behave("hang");
    const controller = new AbortController();
    const pending = fetch(`${base}${statusPath}`, { signal: controller.signal });
    while (portal.held.size === 0) await new Promise((resolve) => setTimeout(resolve, 5));
    controller.abort();
    await assert.rejects(pending, { name: "AbortError" });
  });

  describe("redirect", () => {
    let other;
    let otherBase;
    before(async () => {
      other = createPortal();
      other.server.listen(0, "127.0.0.1");
      await once(other.server, "listening");
      otherBase = `http://127.0.0.1:${other.server.address().port}`;
    });
    after(() => {
      other.server.closeAllConnections();
      other.server.close();
    });

    const redirectLogin = (settings) =>
      call("/__behaviour", { method: "PUT", body: { path: "/offline/auth/login", behaviour: "redirect", ...settings } });

    it("answers with the status and Location asked for, to a client that does not follow it", async () => {
      const location = `${otherBase}/api/portal/offline/auth/login`;
      const { response, json } = await redirectLogin({ status: 307, location });
      assert.equal(response.status, 200);
      assert.deepEqual(json, { path: "/offline/auth/login", behaviour: "redirect", status: 307, location });
      const redirected = await fetch(`${base}/api/portal/offline/auth/login`, {
        method: "POST",
        headers: { Origin: appOrigin, "Content-Type": "application/json" },
        body: "{}",
        redirect: "manual",
      });
      assert.equal(redirected.status, 307);
      assert.equal(redirected.headers.get("location"), location);
      assert.equal(redirected.headers.get("access-control-allow-origin"), appOrigin);
      await call("/__behaviour", { method: "PUT", body: { path: "/offline/status", behaviour: "redirect", location } });
      const defaulted = await fetch(`${base}${statusPath}`, { redirect: "manual" });
      assert.equal(defaulted.status, 307);
    });

    it("sends a client that follows on to the other address, body and all, as the other portal's log shows", async () => {
      await redirectLogin({ status: 307, location: `${otherBase}/api/portal/offline/auth/login` });
      const { response, json } = await signIn();
      assert.equal(response.status, 200);
      assert.equal(response.url, `${otherBase}/api/portal/offline/auth/login`);
      assert.ok(other.tokens.has(json.offlineToken));
      assert.ok(!portal.tokens.has(json.offlineToken));
      const log = await fetch(`${otherBase}/__answered`).then((answer) => answer.json());
      assert.ok(log.answered.some((line) => line.startsWith("POST /api/portal/offline/auth/login -> 200 ")));
    });

    for (const [name, settings, error] of [
      ["a status that is no redirect", { status: 200, location: "http://127.0.0.1:1/" }, "status must be one of 301, 302, 303, 307, 308"],
      ["no location", { status: 302 }, "location must be an absolute http or https URL"],
      ["a relative location", { location: "/elsewhere" }, "location must be an absolute http or https URL"],
      ["a location of another scheme", { location: "file:///etc/passwd" }, "location must be an absolute http or https URL"],
    ]) {
      it(`refuses ${name}`, async () => {
        const { response, json } = await redirectLogin(settings);
        assert.equal(response.status, 422);
        assert.deepEqual(json, { error });
      });
    }
  });

  describe("answer", () => {
    const answerLogin = (settings) =>
      call("/__behaviour", { method: "PUT", body: { path: "/offline/auth/login", behaviour: "answer", ...settings } });

    it("sends the JSON body asked for, with the status asked for", async () => {
      await answerLogin({ body: { offlineToken: "", user: "nobody" } });
      let { response, json } = await signIn();
      assert.equal(response.status, 200);
      assert.equal(response.headers.get("access-control-allow-origin"), appOrigin);
      assert.deepEqual(json, { offlineToken: "", user: "nobody" });
      await answerLogin({ status: 201, body: null });
      ({ response, json } = await signIn());
      assert.equal(response.status, 201);
      assert.equal(json, null);
    });

    it("sends bytes as they are, invalid UTF-8 included", async () => {
      const bytes = Buffer.concat([Buffer.from('{"offlineToken":"mow_'), Buffer.from([0xff, 0xfe]), Buffer.from('"}')]);
      await answerLogin({ base64: bytes.toString("base64") });
      const response = await fetch(`${base}/api/portal/offline/auth/login`, { method: "POST", body: "{}" });
      assert.equal(response.headers.get("content-type"), "application/json");
      assert.deepEqual(Buffer.from(await response.arrayBuffer()), bytes);
    });

    for (const [name, settings, error] of [
      ["neither a body nor bytes", {}, "give either body or base64"],
      ["both a body and bytes", { body: {}, base64: "" }, "give either body or base64"],
      ["a status past 599", { status: 600, body: {} }, "status must be from 200 to 599"],
    ]) {
      it(`refuses ${name}`, async () => {
        const { response, json } = await answerLogin(settings);
        assert.equal(response.status, 422);
        assert.deepEqual(json, { error });
      });
    }
  });

  it("refuses an unknown behaviour and is put right by DELETE", async () => {
    const { response } = await call("/__behaviour", { method: "PUT", body: { path: "/offline/status", behaviour: "slow" } });
    assert.equal(response.status, 422);
    await behave("error");
    assert.equal((await call("/__behaviour", { method: "DELETE" })).response.status, 204);
    assert.equal((await fetch(`${base}${statusPath}`)).status, 401);
  });
});

describe("mail submission server", () => {
  const submission = { host: "127.0.0.1", port: 2587, security: "starttls" };
  let named;
  let namedBase;

  before(async () => {
    named = createPortal({ submission });
    named.server.listen(0, "127.0.0.1");
    await once(named.server, "listening");
    namedBase = `http://127.0.0.1:${named.server.address().port}`;
  });

  after(() => {
    named.server.closeAllConnections();
    named.server.close();
  });

  it("is named in the sign-in and status answers, with the account's address as its user name", async () => {
    const login = await fetch(`${namedBase}/api/portal/offline/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, ...identity }),
    });
    const session = await login.json();
    const expected = { status: "active", submission: { ...submission, username: demoAccount.email } };
    assert.deepEqual(session.services.mail, expected);
    const status = await fetch(`${namedBase}/api/portal/offline/status`, {
      headers: { Authorization: `Bearer ${session.offlineToken}` },
    });
    assert.deepEqual((await status.json()).services.mail, expected);
  });

  it("is not named without one", async () => {
    const { json: session } = await signIn();
    assert.deepEqual(session.services.mail, { status: "active" });
    const { json } = await call("/api/portal/offline/status", { token: session.offlineToken });
    assert.deepEqual(json.services.mail, { status: "active" });
  });

  for (const [text, parsed] of [
    ["127.0.0.1:2587:starttls", { host: "127.0.0.1", port: 2587, security: "starttls" }],
    ["smtp.mirovane.example:465:tls", { host: "smtp.mirovane.example", port: 465, security: "tls" }],
    ["localhost:25:none", { host: "localhost", port: 25, security: "none" }],
    ["[::1]:2587:none", { host: "::1", port: 2587, security: "none" }],
  ]) {
    it(`reads ${text}`, () => {
      assert.deepEqual(parseSubmission(text), parsed);
    });
  }

  for (const [text, problem] of [
    ["127.0.0.1:2587", /host:port:security/],
    ["127.0.0.1", /host:port:security/],
    [":2587:tls", /host:port:security/],
    ["127.0.0.1:0:tls", /port must be a number from 1 to 65535/],
    ["127.0.0.1:65536:tls", /port must be a number from 1 to 65535/],
    ["127.0.0.1:smtp:tls", /port must be a number from 1 to 65535/],
    ["127.0.0.1:2587:ssl", /security must be one of starttls, tls, none/],
    ["smtp host:25:none", /not a host name or address/],
  ]) {
    it(`refuses ${JSON.stringify(text)}`, () => {
      assert.throws(() => parseSubmission(text), problem);
    });
  }
});

describe("WebDAV folder", () => {
  const webdav = "https://cloud.mirovane.example/remote.php/dav/files/demo/";
  let named;
  let namedBase;

  before(async () => {
    named = createPortal({ webdav });
    named.server.listen(0, "127.0.0.1");
    await once(named.server, "listening");
    namedBase = `http://127.0.0.1:${named.server.address().port}`;
  });

  after(() => {
    named.server.closeAllConnections();
    named.server.close();
  });

  it("is named in the sign-in and status answers, with the account's address as its user name", async () => {
    const login = await fetch(`${namedBase}/api/portal/offline/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, ...identity }),
    });
    const session = await login.json();
    const expected = { status: "active", webdav: { url: webdav, username: demoAccount.email } };
    assert.deepEqual(session.services.files, expected);
    // The mail service stays as it is without a submission server.
    assert.deepEqual(session.services.mail, { status: "active" });
    const status = await fetch(`${namedBase}/api/portal/offline/status`, {
      headers: { Authorization: `Bearer ${session.offlineToken}` },
    });
    assert.deepEqual((await status.json()).services.files, expected);
  });

  it("is not named without one", async () => {
    const { json: session } = await signIn();
    assert.deepEqual(session.services.files, { status: "active" });
    const { json } = await call("/api/portal/offline/status", { token: session.offlineToken });
    assert.deepEqual(json.services.files, { status: "active" });
  });

  it("is named beside a submission server", async () => {
    const submission = { host: "127.0.0.1", port: 2587, security: "starttls" };
    const both = createPortal({ submission, webdav });
    both.server.listen(0, "127.0.0.1");
    await once(both.server, "listening");
    try {
      const response = await fetch(`http://127.0.0.1:${both.server.address().port}/api/portal/offline/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, ...identity }),
      });
      const { services } = await response.json();
      assert.deepEqual(services.mail.submission, { ...submission, username: demoAccount.email });
      assert.deepEqual(services.files.webdav, { url: webdav, username: demoAccount.email });
    } finally {
      both.server.closeAllConnections();
      both.server.close();
    }
  });

  for (const text of [
    "https://cloud.mirovane.example/remote.php/dav/files/demo/",
    "http://127.0.0.1:8080/dav/",
    "https://[::1]:8443/dav/demo",
  ]) {
    it(`reads ${text} as it is written`, () => {
      assert.equal(parseWebdav(text), text);
    });
  }

  for (const [text, problem] of [
    ["", /absolute http or https URL/],
    ["cloud.mirovane.example/dav/", /absolute http or https URL/],
    ["/remote.php/dav/files/demo/", /absolute http or https URL/],
    ["ftp://cloud.mirovane.example/dav/", /absolute http or https URL/],
    ["https://demo:secret@cloud.mirovane.example/dav/", /must not hold a user name or password/],
    [" https://cloud.mirovane.example/dav/", /must not begin or end with spaces/],
  ]) {
    it(`refuses ${JSON.stringify(text)}`, () => {
      assert.throws(() => parseWebdav(text), problem);
    });
  }
});

const serverScript = fileURLToPath(new URL("./server.mjs", import.meta.url));

/**
 * Starts server.mjs with `args` and `env`; gives the child, its address once it listens, and
 * `printed(pattern)`, which waits for its output to match.
 */
async function startServer(args, env = {}) {
  const child = spawn(process.execPath, [serverScript, "--port", "0", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, MIROVANE_PORTAL_SMTP: "", MIROVANE_PORTAL_WEBDAV: "", ...env },
  });
  let output = "";
  child.stdout.setEncoding("utf8");
  const exited = new Promise((_, reject) => child.on("exit", () => reject(new Error(`server exited: ${output}`))));
  exited.catch(() => {});
  const printed = (pattern) =>
    Promise.race([
      exited,
      new Promise((resolve) => {
        const look = () => {
          const match = pattern.exec(output);
          if (!match) return false;
          child.stdout.off("data", look);
          resolve(match);
          return true;
        };
        if (!look()) child.stdout.on("data", look);
      }),
    ]);
  child.stdout.on("data", (chunk) => (output += chunk));
  const [, address] = await printed(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
  return { child, address, printed };
}

async function stopServer(child) {
  child.kill("SIGTERM");
  const [code] = await once(child, "exit");
  return code;
}

async function servicesOf(address) {
  const response = await fetch(`${address}/api/portal/offline/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, ...identity }),
  });
  return (await response.json()).services;
}

describe("server.mjs", () => {
  it("starts on the loopback address with a chosen port and stops on SIGTERM", async () => {
    const { child, address } = await startServer([]);
    const health = await fetch(`${address}/__health`);
    assert.equal(health.status, 200);
    const services = await servicesOf(address);
    assert.equal(services.mail.submission, undefined);
    assert.equal(services.files.webdav, undefined);
    assert.equal(await stopServer(child), 0);
  });

  it("names the submission server given by --smtp, and says so", async () => {
    const { child, address, printed } = await startServer(["--smtp", "127.0.0.1:2587:starttls"]);
    assert.deepEqual((await servicesOf(address)).mail.submission, {
      host: "127.0.0.1",
      port: 2587,
      security: "starttls",
      username: demoAccount.email,
    });
    await printed(/Mail submission server: 127\.0\.0\.1:2587 \(starttls\), user demo@mirovane\.example\n/);
    assert.equal(await stopServer(child), 0);
  });

  it("takes the submission server from MIROVANE_PORTAL_SMTP too", async () => {
    const { child, address } = await startServer([], { MIROVANE_PORTAL_SMTP: "localhost:465:tls" });
    assert.deepEqual((await servicesOf(address)).mail.submission, {
      host: "localhost",
      port: 465,
      security: "tls",
      username: demoAccount.email,
    });
    assert.equal(await stopServer(child), 0);
  });

  it("refuses a submission server it cannot read, saying why", async () => {
    const child = spawn(process.execPath, [serverScript, "--port", "0", "--smtp", "127.0.0.1:2587:ssl"], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    let errors = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => (errors += chunk));
    const [code] = await once(child, "exit");
    assert.equal(code, 2);
    assert.match(errors, /portal: --smtp "127\.0\.0\.1:2587:ssl": the security must be one of starttls, tls, none/);
  });

  it("names the WebDAV folder given by --webdav, and says so", async () => {
    const url = "https://127.0.0.1:8443/dav/demo/";
    const { child, address, printed } = await startServer(["--webdav", url]);
    assert.deepEqual((await servicesOf(address)).files.webdav, { url, username: demoAccount.email });
    await printed(/File storage \(WebDAV\): https:\/\/127\.0\.0\.1:8443\/dav\/demo\/, user demo@mirovane\.example\n/);
    assert.equal(await stopServer(child), 0);
  });

  it("takes the WebDAV folder from MIROVANE_PORTAL_WEBDAV too", async () => {
    const url = "http://localhost:8080/remote.php/dav/files/demo/";
    const { child, address } = await startServer([], { MIROVANE_PORTAL_WEBDAV: url });
    assert.deepEqual((await servicesOf(address)).files, { status: "active", webdav: { url, username: demoAccount.email } });
    assert.equal(await stopServer(child), 0);
  });

  it("refuses a WebDAV folder it cannot read, saying why", async () => {
    const child = spawn(process.execPath, [serverScript, "--port", "0", "--webdav", "ftp://127.0.0.1/dav/"], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    let errors = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => (errors += chunk));
    const [code] = await once(child, "exit");
    assert.equal(code, 2);
    assert.match(errors, /portal: --webdav "ftp:\/\/127\.0\.0\.1\/dav\/": give the WebDAV folder as an absolute http or https URL/);
  });
});
