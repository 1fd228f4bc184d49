// What assistive technologies see: the app's accessibility tree read through AT-SPI (the
// accessibility bus of the test session, with python3-pyatspi), in the signed-in frame and on
// the sign-in screen it signs out to, in one run of the app: the window, the landmarks, the
// navigation buttons and which one is current, the headings, the named form fields and the
// live status region; and a navigation button pressed through its AT-SPI action moves the
// focus to the new view's heading.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { appBinary, repoRoot } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession, startApp } from "./lib/desktop.mjs";
import { removeHome } from "./lib/ui.mjs";

requireThrowawaySession();

const run = promisify(execFile);
const home = makeOwnHome("mirovane-atspi-home-");
const reader = path.join(repoRoot, "tests/e2e/lib/atspi_tree.py");

/**
 * Starts the app, reads its tree once `screen` ("sign-in" or "frame") is shown, then after
 * each step (a button pressed through AT-SPI, and the screen or focused heading it leads to),
 * and stops it.
 */
async function readTrees(screen, ...steps) {
  const app = startApp([], { GTK_THEME: undefined });
  try {
    const { stdout } = await run("/usr/bin/python3", [reader, "mirovane", screen, ...steps], { timeout: 240_000 });
    return JSON.parse(stdout);
  } finally {
    await app.stop();
  }
}

const named = (tree, role, name) => tree.filter((n) => n.role === role && (name === undefined || n.name === name));

describe("the accessibility tree through AT-SPI", { timeout: 360_000 }, () => {
  // One run of the app: it starts signed in (a stored session), shows the frame, moves to
  // Mail, then signs out through Settings, which brings the sign-in screen.
  let trees;

  before(async () => {
    const session = {
      baseUrl: "http://127.0.0.1:9",
      offlineToken: "atspi-test-token",
      user: { email: "demo@mirovane.example" },
      account: { mirovaneEmail: "demo@mirovane.example" },
      device: {},
      mailAccounts: [{ address: "demo@mirovane.example", provider: "Mirovane Mail" }],
      services: {},
      savedAt: 1,
    };
    await run(appBinary(), ["invoke", "save_cloud_session", JSON.stringify({ session })]);
    try {
      const { first, steps } = await readTrees(
        "frame",
        "Mail=>heading:Mail",
        "Settings=>heading:Settings",
        "Sign out locally=>sign-in",
      );
      trees = { frame: first, mail: steps[0], signIn: steps[2] };
    } finally {
      await run(appBinary(), ["invoke", "clear_cloud_session"]);
    }
  });

  after(() => removeHome(home));

  test("the sign-in screen: window, main landmark, heading, named fields, button and status region", () => {
    const tree = trees.signIn;
    assert.equal(named(tree, "frame", "Mirovane Offline Workspace").length, 1);
    assert.equal(named(tree, "landmark").filter((n) => n["xml-roles"] === "main").length, 1);
    assert.equal(named(tree, "heading", "Sign in with your Mirovane ID")[0]?.level, "1");
    assert.equal(named(tree, "entry", "Mirovane cloud URL").length, 1);
    assert.equal(named(tree, "entry", "Mirovane ID").length, 1);
    assert.equal(named(tree, "password text", "Password").length, 1);
    assert.equal(named(tree, "push button", "Connect this device").length, 1);
    const [status] = named(tree, "status bar");
    assert.deepEqual([status?.live, status?.atomic], ["polite", "true"]);
  });

  test("the signed-in frame: navigation buttons with the current one marked; pressing one focuses its heading", () => {
    const { frame: first, mail: pressed } = trees;
    const navigation = named(first, "landmark", "Workspace navigation");
    assert.equal(navigation.length, 1);
    // The buttons inside the navigation landmark: the nodes after it, deeper than it.
    const buttons = (tree) => {
      const start = tree.findIndex((n) => n.role === "landmark" && n.name === "Workspace navigation");
      const end = tree.findIndex((n, i) => i > start && n.depth <= tree[start].depth);
      return tree.slice(start + 1, end).filter((n) => n.role === "push button");
    };
    assert.deepEqual(
      buttons(first).map((n) => [n.name, n.current ?? null]),
      [["Workspace", "page"], ["Mail", null], ["Files", null], ["Office", null], ["Sync", null], ["Support", null], ["Settings", null]],
    );
    assert.equal(named(first, "landmark").filter((n) => n["xml-roles"] === "complementary").length, 1);
    assert.equal(named(first, "push button", "Refresh workspace").length, 1);
    assert.equal(named(first, "status bar").length, 1);
    // After pressing Mail: it is the current page, its heading has the focus, the form is named.
    assert.deepEqual(buttons(pressed).filter((n) => n.current === "page").map((n) => n.name), ["Mail"]);
    assert.equal(named(pressed, "heading", "Mail").find((n) => n.level === "1")?.focused, true);
    for (const field of ["To", "Subject", "Message"]) assert.equal(named(pressed, "entry", field).length, 1, field);
    assert.equal(named(pressed, "push button", "Queue message").length, 1);
  });
});
