// Driving the interface in the app as a user does: real clicks and key presses on fields by
// caption and buttons by text, and the status notice.
import { waitFor } from "./webdriver.mjs";

export const field = (caption) =>
  `//label[normalize-space(text())='${caption}']/*[self::input or self::textarea or self::select]`;
export const button = (text) => `//button[normalize-space(.)='${text}']`;
export const navigation = (label) =>
  `//nav[@aria-label='Workspace navigation']/button[normalize-space(.)='${label}']`;
export const refreshButton = "//button[@aria-label='Refresh workspace']";

export async function find(app, xpath) {
  const value = await app.request("POST", "/element", { using: "xpath", value: xpath });
  return Object.values(value)[0];
}

export async function click(app, xpath) {
  await app.click(await find(app, xpath));
}

export async function type(app, caption, text) {
  const id = await find(app, field(caption));
  await app.request("POST", `/element/${id}/clear`, {});
  if (text !== "") await app.request("POST", `/element/${id}/value`, { text });
}

export const notice = (app) => app.execute("return document.querySelector('[role=status]')?.textContent ?? null");

export async function waitForNotice(app, expected, timeout = 10_000) {
  let seen;
  await waitFor(
    async () => {
      seen = await notice(app);
      return typeof expected === "string" ? seen === expected : expected.test(seen ?? "");
    },
    { timeout, what: `the notice "${expected}" (last seen "${seen}")` },
  );
  return seen;
}

export async function open(app, view) {
  await click(app, navigation(view));
  await waitFor(() => app.execute("return document.querySelector('h1')?.textContent === arguments[0]", [view]), {
    what: `the ${view} view`,
  });
}
