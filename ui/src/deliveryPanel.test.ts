// The Settings view's Delivery panel, driven as a user does: read as the view opens, filled in,
// saved, checked.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, FakePortal, storedSession } from "./testing/fakes";
import { Page } from "./testing/page";
import type { MailServer } from "./types";

let native: FakeNative;
let portal: FakePortal;
let page: Page;

const stored: MailServer = {
  host: "smtp.mirovane.example",
  port: 465,
  security: "tls",
  username: "user@mirovane.example",
  from: "",
  caFile: "",
  passwordStored: true,
};
const submission = { host: "127.0.0.1", port: 2587, security: "starttls", username: "demo@mirovane.example" };

beforeEach(() => {
  vi.spyOn(navigator, "onLine", "get").mockImplementation(() => true);
  native = new FakeNative();
  native.install();
  portal = new FakePortal();
  portal.install();
  const element = document.createElement("div");
  document.body.append(element);
  page = new Page(element);
});

afterEach(() => {
  page.unmount();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Signed in (the session's services as given), start-up done, the Settings view open and read. */
async function openSettings(services: unknown = {}) {
  native.session = { ...structuredClone(storedSession), services };
  page.mount();
  await page.until(() => expect(page.notice()).toBe("Local workspace ready"));
  await page.until(() => expect(native.commands()).toContain("save_cloud_session"));
  await page.open("Settings");
  await page.until(() => expect(native.commands()).toContain("get_delivery_settings"));
}

const value = (caption: string) => page.control(caption).value;
const placeholder = (caption: string) => page.control(caption).getAttribute("placeholder");
const liveness = () => page.root.querySelector('[role="status"]')?.getAttribute("aria-live");
const fields = ["Mail server", "Port", "Security", "User name", "Password", "Sender"];

describe("the Delivery panel", () => {
  it("is a section of Settings headed Delivery, with its fields, Check connection and Save", async () => {
    await openSettings();
    const panel = [...page.root.querySelectorAll("section.panel")].find((s) => s.querySelector("h2")?.textContent === "Delivery");
    expect(panel).toBeDefined();
    expect(panel!.querySelector("legend")?.textContent).toBe("Outgoing mail");
    expect([...panel!.querySelectorAll("label")].map((label) => label.firstChild?.textContent)).toEqual(fields);
    expect(fields.map((caption) => page.control(caption).getAttribute("aria-label"))).toEqual(fields);
    expect(page.control("Port").getAttribute("type")).toBe("number");
    expect(page.control("Password").getAttribute("type")).toBe("password");
    expect([...page.control("Security").querySelectorAll("option")].map((o) => [o.value, o.textContent])).toEqual([
      ["starttls", "STARTTLS"],
      ["tls", "TLS"],
      ["none", "None (this computer only)"],
    ]);
    expect([...panel!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Check connection", "Save"]);
    // The account panel stays first and as it was.
    expect(page.root.querySelector("section.panel h2")?.textContent).toBe("Mirovane account");
  });

  it("shows the stored mail server as the view opens, never a password", async () => {
    native.delivery = { mail: stored, files: null };
    await openSettings();
    await page.until(() => expect(value("Mail server")).toBe("smtp.mirovane.example"));
    expect(fields.map(value)).toEqual(["smtp.mirovane.example", "465", "tls", "user@mirovane.example", "", ""]);
    expect(placeholder("Password")).toBe("Stored \u2014 type to replace");
    // An empty Sender is the account's own address.
    expect(placeholder("Sender")).toBe("user@mirovane.example");
  });

  it("shows the account's address in the Sender placeholder by the rule for names", async () => {
    portal.replies.set("/offline/status", { status: 200, body: { mailAccounts: [{ address: "user\u202Egro.elpmaxe@mirovane.example" }] } });
    await openSettings();
    await page.until(() => expect(placeholder("Sender")).toBe("user[U+202E]gro.elpmaxe@mirovane.example"));
  });

  it("has no Sender placeholder without a mail account", async () => {
    portal.replies.set("/offline/status", { status: 200, body: { mailAccounts: [] } });
    await openSettings();
    await page.until(() => expect(page.root.querySelectorAll(".settings-list dd")[2]?.textContent).toBe("Not connected"));
    expect(placeholder("Sender")).toBeNull();
  });

  it("fills in the session's submission server when none is stored, and no password placeholder", async () => {
    await openSettings({ mail: { status: "active", submission } });
    await page.until(() => expect(value("Mail server")).toBe("127.0.0.1"));
    expect(fields.map(value)).toEqual(["127.0.0.1", "2587", "starttls", "demo@mirovane.example", "", ""]);
    expect(placeholder("Password")).toBeNull();
    expect(native.delivery.mail).toBeNull();
  });

  it("saves what was typed, then empties the password field and says it is stored", async () => {
    await openSettings();
    await page.type("Mail server", "smtp.mirovane.example");
    await page.type("User name", "user@mirovane.example");
    await page.type("Password", "s3cret");
    await page.type("Sender", "team@mirovane.example");
    page.button("Save").click();
    await page.until(() => expect(page.notice()).toBe("Delivery settings saved"));
    expect(native.calls.find((call) => call.command === "save_delivery_settings")?.args).toEqual({
      settings: {
        mail: {
          host: "smtp.mirovane.example",
          port: 587,
          security: "starttls",
          username: "user@mirovane.example",
          from: "team@mirovane.example",
          caFile: "",
          password: "s3cret",
        },
      },
    });
    expect(value("Password")).toBe("");
    expect(placeholder("Password")).toBe("Stored \u2014 type to replace");
  });

  it("saves with Enter in a field", async () => {
    await openSettings();
    await page.type("Mail server", "smtp.mirovane.example");
    page.submit("Save");
    await page.until(() => expect(page.notice()).toBe("Delivery settings saved"));
  });

  it("shows a refused save as an error, keeping what was typed", async () => {
    native.failures.set("save_delivery_settings", "The mail server's port must be between 1 and 65535");
    await openSettings();
    await page.type("Mail server", "smtp.mirovane.example");
    await page.type("Password", "s3cret");
    page.button("Save").click();
    await page.until(() =>
      expect(page.notice()).toBe("Could not save the delivery settings: The mail server's port must be between 1 and 65535"),
    );
    expect(liveness()).toBe("assertive");
    expect(value("Password")).toBe("s3cret");
  });

  it("moves the port with the security while it is the usual one", async () => {
    await openSettings();
    await page.type("Security", "tls");
    expect(value("Port")).toBe("465");
    await page.type("Port", "2465");
    await page.type("Security", "none");
    expect(value("Port")).toBe("2465");
  });

  it("checks the connection, saving a changed draft first", async () => {
    native.delivery = { mail: stored, files: null };
    await openSettings();
    await page.until(() => expect(value("Mail server")).toBe("smtp.mirovane.example"));
    const before = native.calls.length;
    page.button("Check connection").click();
    await page.until(() => expect(page.notice()).toBe("The mail server accepted the connection"));
    expect(native.commands().slice(before)).toEqual(["check_delivery_settings"]);

    await page.type("Password", "new password");
    const again = native.calls.length;
    page.button("Check connection").click();
    await page.until(() => expect(native.commands().slice(again)).toEqual(["save_delivery_settings", "check_delivery_settings"]));
    await page.until(() => expect(value("Password")).toBe(""));
    expect(native.passwords.get("mail")).toBe("new password");
  });

  it("tells the server's refusal as an error", async () => {
    native.delivery = { mail: stored, files: null };
    native.checkAnswers.set("mail", "535 5.7.8 Authentication credentials invalid");
    await openSettings();
    await page.until(() => expect(value("Mail server")).toBe("smtp.mirovane.example"));
    page.button("Check connection").click();
    await page.until(() => expect(page.notice()).toBe("The mail server refused: 535 5.7.8 Authentication credentials invalid"));
    expect(liveness()).toBe("assertive");
  });

  it("disables both buttons while either runs", async () => {
    native.delivery = { mail: stored, files: null };
    await openSettings();
    await page.until(() => expect(value("Mail server")).toBe("smtp.mirovane.example"));
    native.held.add("check_delivery_settings");
    page.button("Check connection").click();
    await page.until(() => expect(page.button("Save").disabled).toBe(true));
    expect(page.button("Check connection").disabled).toBe(true);
    page.submit("Save");
    native.release("check_delivery_settings");
    await page.until(() => expect(page.notice()).toBe("The mail server accepted the connection"));
    expect(page.button("Save").disabled).toBe(false);
    expect(page.button("Check connection").disabled).toBe(false);
    expect(native.commands()).not.toContain("save_delivery_settings");
  });

  it("has nothing to check while no server is named", async () => {
    await openSettings();
    expect(value("Mail server")).toBe("");
    expect(page.button("Check connection").disabled).toBe(true);
    await page.type("Mail server", "smtp.mirovane.example");
    expect(page.button("Check connection").disabled).toBe(false);
  });

  it("keeps what was typed while other views are shown, and is read again each time it opens", async () => {
    native.delivery = { mail: stored, files: null };
    await openSettings();
    await page.until(() => expect(value("Mail server")).toBe("smtp.mirovane.example"));
    await page.type("Mail server", "mail.example.org");
    await page.type("Password", "typed");
    await page.open("Sync");
    await page.open("Settings");
    expect(native.commands().filter((command) => command === "get_delivery_settings")).toHaveLength(2);
    expect(value("Mail server")).toBe("mail.example.org");
    expect(value("Password")).toBe("typed");
  });
});
