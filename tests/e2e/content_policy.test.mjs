// The app's pages carry a strict content-security policy: nothing but the app's own files
// runs or styles the page, whatever is injected into it. Run inside tests/with-session.sh
// under xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { Driver, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import { removeHome } from "./lib/ui.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-policy-home-");
const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";

// A loopback server of another origin offering a script, a style sheet and an image; it
// records every request, so that a blocked load is seen not to have left the page at all.
async function startForeignServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const types = { "/evil.js": "text/javascript", "/evil.css": "text/css", "/evil.svg": "image/svg+xml" };
    const bodies = {
      "/evil.js": "window.__foreignScript = true;",
      "/evil.css": "body { background: rgb(255, 0, 0) !important; }",
      "/evil.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>',
    };
    response.writeHead(200, { "content-type": types[request.url] ?? "text/plain", "access-control-allow-origin": "*" });
    response.end(bodies[request.url] ?? "{}");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

describe("the content-security policy of the app's pages", { timeout: 180_000 }, () => {
  let driver;
  let app;
  let foreign;

  const notice = () => app.execute("return document.querySelector('[role=status]')?.textContent ?? null");

  before(async () => {
    foreign = await startForeignServer();
    driver = await Driver.start();
    app = await driver.newSession();
    await app.waitForLoad();
    await app.setTimeouts({ script: 60_000 });
    await waitFor(async () => (await notice()) === signedOutPrompt, { what: "the sign-in screen", timeout: 60_000 });
  });

  after(async () => {
    await app?.delete();
    await driver?.stop();
    await foreign?.close();
    await removeHome(home);
  });

  test("injected inline code does not run: a script element, an event attribute, eval and a javascript: address", async () => {
    const seen = await app.run(async () => {
      const violations = [];
      let changed = () => {};
      const listener = (event) => {
        violations.push(`${event.effectiveDirective} ${event.blockedURI}`);
        changed();
      };
      document.addEventListener("securitypolicyviolation", listener);
      const count = (directive) => violations.filter((v) => v.startsWith(`${directive} `)).length;
      // An inline script element runs, or is refused, as it is inserted.
      const script = document.createElement("script");
      script.textContent = "window.__inlineScript = true;";
      document.body.append(script);
      // The event attribute runs before any listener added after it, when the image fails.
      const image = document.createElement("img");
      image.setAttribute("onerror", "window.__inlineHandler = true;");
      const imageFailed = new Promise((resolve) => image.addEventListener("error", resolve, { once: true }));
      image.src = "/no-such-image.png";
      document.body.append(image);
      let evalResult;
      try {
        evalResult = eval("1 + 1");
      } catch (error) {
        evalResult = error.name;
      }
      let functionResult;
      try {
        functionResult = new Function("return 2")();
      } catch (error) {
        functionResult = error.name;
      }
      const before = count("script-src-elem");
      const link = document.createElement("a");
      link.href = "javascript:window.__javascriptUrl = true";
      document.body.append(link);
      link.click();
      const style = document.createElement("style");
      style.textContent = "body { background: rgb(255, 0, 0) !important; }";
      document.head.append(style);
      // The javascript: address is followed a moment later: it has either run or been refused
      // (a script-src-elem report of its own) once one of the two is seen.
      await new Promise((resolve) => {
        changed = () => (window.__javascriptUrl || count("script-src-elem") > before) && resolve();
        changed();
      });
      await imageFailed;
      for (const element of [script, image, link, style]) element.remove();
      document.removeEventListener("securitypolicyviolation", listener);
      return {
        inlineScript: window.__inlineScript ?? false,
        inlineHandler: window.__inlineHandler ?? false,
        javascriptUrl: window.__javascriptUrl ?? false,
        evalResult,
        functionResult,
        background: getComputedStyle(document.body).backgroundColor,
        violations,
      };
    });
    assert.equal(seen.inlineScript, false, "an inline script element ran");
    assert.equal(seen.inlineHandler, false, "an event attribute ran");
    assert.equal(seen.javascriptUrl, false, "a javascript: address ran");
    assert.equal(seen.evalResult, "EvalError");
    assert.equal(seen.functionResult, "EvalError");
    assert.notEqual(seen.background, "rgb(255, 0, 0)", "an inline style sheet applied");
    assert.ok(
      seen.violations.some((v) => v.startsWith("script-src")) && seen.violations.some((v) => v.startsWith("style-src")),
      `violations reported: ${JSON.stringify(seen.violations)}`,
    );
  });

  test("a script, style sheet or image of another origin is not even requested", async () => {
    const before = foreign.requests.length;
    const seen = await app.run(async (base) => {
      const settled = (element) =>
        new Promise((resolve) => {
          element.addEventListener("load", () => resolve("loaded"), { once: true });
          element.addEventListener("error", () => resolve("error"), { once: true });
          // Refused loads fail at once, with no request; a load that neither loads nor fails
          // within 20 s (thousands of times that, even on a loaded machine) is reported as such.
          setTimeout(() => resolve("no event"), 20_000);
        });
      const script = document.createElement("script");
      script.src = `${base}/evil.js`;
      const scriptDone = settled(script);
      document.head.append(script);
      const module = document.createElement("script");
      module.type = "module";
      module.src = `${base}/evil.js?module`;
      const moduleDone = settled(module);
      document.head.append(module);
      const sheet = document.createElement("link");
      sheet.rel = "stylesheet";
      sheet.href = `${base}/evil.css`;
      const sheetDone = settled(sheet);
      document.head.append(sheet);
      const image = new Image();
      const imageDone = settled(image);
      image.src = `${base}/evil.svg`;
      const outcome = {
        script: await scriptDone,
        module: await moduleDone,
        sheet: await sheetDone,
        image: await imageDone,
      };
      for (const element of [script, module, sheet]) element.remove();
      return { ...outcome, ran: window.__foreignScript ?? false, background: getComputedStyle(document.body).backgroundColor };
    }, foreign.base);
    assert.deepEqual(
      { script: seen.script, module: seen.module, sheet: seen.sheet, image: seen.image },
      { script: "error", module: "error", sheet: "error", image: "error" },
    );
    assert.equal(seen.ran, false);
    assert.notEqual(seen.background, "rgb(255, 0, 0)");
    assert.deepEqual(foreign.requests.slice(before), [], "the blocked loads never reached the other origin");
  });

  test("the page may still reach http and https services (the cloud URL is the user's)", async () => {
    const before = foreign.requests.length;
    const answer = await app.run(async (base) => (await fetch(`${base}/api`)).text(), foreign.base);
    assert.equal(answer, "{}");
    assert.deepEqual(foreign.requests.slice(before), ["/api"]);
  });

  // The whole interface under the policy, view by view, is tests/e2e/ui_app.test.mjs; here,
  // that the page's own files all loaded and nothing of its own is refused while it runs.
  test("the interface itself runs under the policy: its script and style sheet load, nothing is refused", async () => {
    const seen = await app.run(async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (event) => violations.push(`${event.effectiveDirective} ${event.blockedURI}`));
      // The interface redraws itself (offline and online again) under the listener.
      window.dispatchEvent(new Event("offline"));
      window.dispatchEvent(new Event("online"));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return {
        violations,
        sheetRules: [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0),
        rendered: document.querySelector("#root")?.children.length ?? 0,
      };
    });
    assert.deepEqual(seen.violations, []);
    assert.ok(seen.sheetRules > 0, "the style sheet applied");
    assert.ok(seen.rendered > 0, "the interface rendered");
  });
});
