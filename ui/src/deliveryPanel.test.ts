// The Settings view's Delivery panel, driven as a user does: read as the view opens, filled in,
// saved, checked.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type FakeNative, type FakePortal, storedSession } from "./testing/fakes";
import type { Page } from "./testing/page";
import { setUpPage, startSignedIn, tearDownPage } from "./testing/setup";
import type { FileStorage, MailServer } from "./types";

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
const folder: FileStorage = {
  url: "https://cloud.mirovane.example/remote.php/dav/files/user/",
  username: "user@mirovane.example",
  caFile: "",
  passwordStored: true,
};
const webdav = { url: "https://files.mirovane.example/dav/demo/", username: "demo@mirovane.example" };

beforeEach(() => {
  ({ native, portal, page } = setUpPage());
});

afterEach(() => tearDownPage(page));

/** Signed in (the session's services as given), start-up done, the Settings view open and read. */
async function openSettings(services: unknown = {}) {
  await startSignedIn(native, page, { ...structuredClone(storedSession), services });
  await page.open("Settings");
  await page.until(() => expect(native.commands()).toContain("get_delivery_settings"));
}

const value = (caption: string) => page.control(caption).value;
const placeholder = (caption: string) => page.control(caption).getAttribute("placeholder");
const liveness = () => page.root.querySelector('[role="status"]')?.getAttribute("aria-live");
const fields = ["Mail server", "Port", "Security", "User name", "Password", "Sender"];
const storageFields = ["Folder address", "User name", "Password"];

describe("the Delivery panel", () => {
  it("is a section of Settings headed Delivery, with its fields, Check connection and Save", async () => {
    await openSettings();
    const panel = [...page.root.querySelectorAll("section.panel")].find((s) => s.querySelector("h2")?.textContent === "Delivery");
    expect(panel).toBeDefined();
    expect([...panel!.querySelectorAll("legend")].map((legend) => legend.textContent)).toEqual(["Outgoing mail", "File storage"]);
    expect([...panel!.querySelectorAll("label")].map((label) => label.firstChild?.textContent)).toEqual([...fields, ...storageFields]);
    expect(fields.map((caption) => page.control(caption, "Outgoing mail").getAttribute("aria-label"))).toEqual(fields);
    expect(storageFields.map((caption) => page.control(caption, "File storage").getAttribute("aria-label"))).toEqual(storageFields);
    expect(page.control("Port").getAttribute("type")).toBe("number");
    expect(page.control("Password").getAttribute("type")).toBe("password");
    expect([...page.control("Security").querySelectorAll("option")].map((o) => [o.value, o.textContent])).toEqual([
      ["starttls", "STARTTLS"],
      ["tls", "TLS"],
      ["none", "None (this computer only)"],
    ]);
    // Each part's check shows the same text, and is named after what it checks.
    const buttons = [...panel!.querySelectorAll("button")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Check connection", "Check connection", "Save"]);
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(["Check connection to the mail server", "Check connection to the storage", null]);
    expect(page.group("Outgoing mail").contains(page.buttonNamed("Check connection to the mail server"))).toBe(true);
    expect(page.group("File storage").contains(page.buttonNamed("Check connection to the storage"))).toBe(true);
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

describe("the Delivery panel's file storage", () => {
  const storage = (caption: string) => page.control(caption, "File storage");
  const typeStorage = (caption: string, text: string) => page.type(caption, text, "File storage");
  const checkStorage = () => page.buttonNamed("Check connection to the storage");
  const checkMail = () => page.buttonNamed("Check connection to the mail server");

  it("asks for the folder's address, a user name and a write-only password", async () => {
    await openSettings();
    expect(storage("Folder address").getAttribute("type")).toBe("url");
    expect(storage("Folder address").getAttribute("placeholder")).toBe("https://cloud.example/remote.php/dav/files/you/");
    expect(storage("User name").getAttribute("type")).toBe("text");
    expect(storage("Password").getAttribute("type")).toBe("password");
    expect(storage("Password").getAttribute("autocomplete")).toBe("new-password");
    expect(storageFields.map((caption) => storage(caption).value)).toEqual(["", "", ""]);
    // No "stored" placeholder (an attribute once set is left empty).
    expect(storage("Password").getAttribute("placeholder") ?? "").toBe("");
  });

  it("shows the stored folder as the view opens, never a password", async () => {
    native.delivery = { mail: null, files: folder };
    native.passwords.set("files", "secret");
    await openSettings({ files: { status: "active", webdav } });
    await page.until(() => expect(storage("Folder address").value).toBe(folder.url));
    expect(storageFields.map((caption) => storage(caption).value)).toEqual([folder.url, "user@mirovane.example", ""]);
    expect(storage("Password").getAttribute("placeholder")).toBe("Stored \u2014 type to replace");
    // The mail part's password has nothing stored.
    expect(page.control("Password", "Outgoing mail").getAttribute("placeholder")).toBeNull();
  });

  it("fills in the session's folder when none is stored", async () => {
    await openSettings({ files: { status: "active", webdav } });
    await page.until(() => expect(storage("Folder address").value).toBe(webdav.url));
    expect(storage("User name").value).toBe("demo@mirovane.example");
    expect(storage("Password").getAttribute("placeholder")).toBeNull();
    expect(native.delivery.files).toBeNull();
  });

  it("has nothing to check while no address is given", async () => {
    await openSettings();
    expect(checkStorage().disabled).toBe(true);
    await typeStorage("Folder address", folder.url);
    expect(checkStorage().disabled).toBe(false);
    // The mail server's check goes by its own part.
    expect(checkMail().disabled).toBe(true);
  });

  it("saves both parts with one Save, then empties both password fields", async () => {
    await openSettings();
    await page.type("Mail server", "smtp.mirovane.example");
    await page.type("Password", "mail secret", "Outgoing mail");
    await typeStorage("Folder address", folder.url);
    await typeStorage("User name", "user@mirovane.example");
    await typeStorage("Password", "dav secret");
    page.button("Save").click();
    await page.until(() => expect(page.notice()).toBe("Delivery settings saved"));
    const saves = native.calls.filter((call) => call.command === "save_delivery_settings");
    expect(saves).toHaveLength(1);
    expect(saves[0].args).toEqual({
      settings: {
        mail: { host: "smtp.mirovane.example", port: 587, security: "starttls", username: "", from: "", caFile: "", password: "mail secret" },
        files: { url: folder.url, username: "user@mirovane.example", caFile: "", password: "dav secret" },
      },
    });
    expect(native.passwords.get("files")).toBe("dav secret");
    expect(storage("Password").value).toBe("");
    expect(page.control("Password", "Outgoing mail").value).toBe("");
    expect(storage("Password").getAttribute("placeholder")).toBe("Stored \u2014 type to replace");
    expect(page.control("Password", "Outgoing mail").getAttribute("placeholder")).toBe("Stored \u2014 type to replace");
  });

  it("keeps the stored password when none is typed, for another folder of the same host", async () => {
    native.delivery = { mail: null, files: folder };
    native.passwords.set("files", "kept");
    await openSettings();
    await page.until(() => expect(storage("Folder address").value).toBe(folder.url));
    await typeStorage("Folder address", `${folder.url}archive/`);
    page.button("Save").click();
    await page.until(() => expect(page.notice()).toBe("Delivery settings saved"));
    expect(native.calls.at(-1)?.args).toEqual({ settings: { files: { url: `${folder.url}archive/`, username: folder.username, caFile: "" } } });
    expect(native.passwords.get("files")).toBe("kept");
  });

  it("removes the stored storage when its address is cleared and saved", async () => {
    native.delivery = { mail: null, files: folder };
    native.passwords.set("files", "old");
    await openSettings({ files: { status: "active", webdav } });
    await page.until(() => expect(storage("Folder address").value).toBe(folder.url));
    await typeStorage("Folder address", "");
    expect(checkStorage().disabled).toBe(true);
    page.submit("Save");
    await page.until(() => expect(page.notice()).toBe("Delivery settings saved"));
    expect(native.calls.at(-1)?.args).toEqual({ settings: { files: null } });
    expect(native.delivery.files).toBeNull();
    expect(native.passwords.has("files")).toBe(false);
    // The part stays empty: the session's folder is not put back in its place.
    expect(storageFields.map((caption) => storage(caption).value)).toEqual(["", "", ""]);
    // No "stored" placeholder (an attribute once set is left empty).
    expect(storage("Password").getAttribute("placeholder") ?? "").toBe("");
  });

  it("shows an address the desktop refuses as an error, keeping what was typed", async () => {
    await openSettings();
    await typeStorage("Folder address", "http://cloud.mirovane.example/dav/");
    await typeStorage("Password", "typed");
    page.button("Save").click();
    await page.until(() =>
      expect(page.notice()).toBe(
        "Could not save the delivery settings: The storage's folder address must be an https address (http only on this computer)",
      ),
    );
    expect(liveness()).toBe("assertive");
    expect(storage("Folder address").value).toBe("http://cloud.mirovane.example/dav/");
    expect(storage("Password").value).toBe("typed");
  });







  it("keeps what was typed while other views are shown", async () => {
    native.delivery = { mail: null, files: folder };
    await openSettings();
    await page.until(() => expect(storage("Folder address").value).toBe(folder.url));
    await typeStorage("Folder address", "https://other.mirovane.example/dav/");
    await typeStorage("User name", "other");
    await typeStorage("Password", "typed");
    await page.open("Files");
    await page.open("Settings");
    expect(native.commands().filter((command) => command === "get_delivery_settings")).toHaveLength(2);
    expect(storageFields.map((caption) => storage(caption).value)).toEqual(["https://other.mirovane.example/dav/", "other", "typed"]);
  });
});

describe("each part's Check connection", () => {
  const checkButton = (part: "mail" | "files") =>
    page.buttonNamed(part === "mail" ? "Check connection to the mail server" : "Check connection to the storage");
  /** What the check found, as shown beside the part's button. */
  const result = (part: "mail" | "files") => checkButton(part).parentElement!.querySelector(".check-result")!;
  const parts = [
    { part: "mail" as const, legend: "Outgoing mail", accepted: "The mail server accepted the connection", refused: "The mail server refused: " },
    { part: "files" as const, legend: "File storage", accepted: "The storage accepted the connection", refused: "The storage refused: " },
  ];

  describe.each(parts)("of the $legend part", ({ part, legend, accepted, refused }) => {
    it("tries the part as typed, a typed password included, stores nothing, and says what it found beside itself", async () => {
      native.delivery = { mail: stored, files: folder };
      native.serverPasswords.set(part, "right");
      await openSettings();
      await page.until(() => expect(checkButton(part).disabled).toBe(false));
      await page.type("Password", "wrong", legend);
      const before = native.calls.length;
      checkButton(part).click();
      await page.until(() => expect(result(part).textContent).toBe(`${refused}${part === "mail" ? "The mail server" : "The storage"} refused the user name or password`));
      expect(result(part).classList).toContain("tone-error");
      expect(result(part).querySelector('[role="alert"]')).not.toBeNull();
      expect(native.commands().slice(before)).toEqual(["check_delivery_settings"]);
      expect(native.calls.at(-1)?.args).toMatchObject({ part, settings: { password: "wrong" } });
      expect(native.delivery).toEqual({ mail: stored, files: folder });
      // The notice keeps the last result; the password typed stays for a Save.
      expect(page.notice()).toBe("Local workspace ready");
      expect(page.control("Password", legend).value).toBe("wrong");

      await page.type("Password", "right", legend);
      // A change of the part takes the answer away: it no longer says what the fields hold.
      expect(result(part).textContent).toBe("");
      checkButton(part).click();
      await page.until(() => expect(result(part).textContent).toBe(accepted));
      expect(result(part).classList).toContain("tone-success");
      expect(native.commands()).not.toContain("save_delivery_settings");
    });

    it("waits while it runs, as do Save and the other part's check, and says it is checking", async () => {
      native.delivery = { mail: stored, files: folder };
      await openSettings();
      await page.until(() => expect(checkButton(part).disabled).toBe(false));
      native.held.add("check_delivery_settings");
      checkButton(part).click();
      await page.until(() => expect(page.button("Save").disabled).toBe(true));
      expect([checkButton("mail"), checkButton("files")].map((button) => button.disabled)).toEqual([true, true]);
      expect(result(part).textContent).toBe("Checking\u2026");
      page.submit("Save");
      native.release("check_delivery_settings");
      await page.until(() => expect(result(part).textContent).toBe(accepted));
      expect([page.button("Save"), checkButton("mail"), checkButton("files")].map((button) => button.disabled)).toEqual([false, false, false]);
      expect(native.commands()).not.toContain("save_delivery_settings");
    });

    it("says when it cannot be made", async () => {
      native.delivery = { mail: stored, files: folder };
      native.failures.set("check_delivery_settings", "The delivery settings cannot be checked here");
      await openSettings();
      await page.until(() => expect(checkButton(part).disabled).toBe(false));
      checkButton(part).click();
      await page.until(() => expect(result(part).textContent).toMatch(/^Could not check the .*: The delivery settings cannot be checked here$/));
    });
  });

  it("tries the session's folder as offered, the mail part as typed left alone", async () => {
    await openSettings({ files: { status: "active", webdav } });
    await page.until(() => expect(page.control("Folder address", "File storage").value).toBe(webdav.url));
    await page.type("Mail server", "smtp.mirovane.example");
    const before = native.calls.length;
    checkButton("files").click();
    await page.until(() => expect(result("files").textContent).toBe("The storage accepted the connection"));
    expect(native.calls.slice(before)).toEqual([{ command: "check_delivery_settings", args: { part: "files", settings: { ...webdav, caFile: "" } } }]);
    expect(native.delivery).toEqual({ mail: null, files: null });
    expect(page.control("Mail server").value).toBe("smtp.mirovane.example");
  });
});
