// What each component test starts from: the stand-in bridge and portal installed, the web
// view's network flag under the test's control and an element to draw the app in; and the ways
// the app is started in it.
import { expect, vi } from "vitest";
import type { CloudSession } from "../types";
import type { Scheduler } from "../workspaceStore";
import { FakeNative, FakePortal, storedSession } from "./fakes";
import { Page } from "./page";

export interface Fakes {
  native: FakeNative;
  portal: FakePortal;
}

/** The stand-in bridge and portal, installed; the bridge holds the stored session when `signedIn`. */
export function installFakes({ signedIn = false } = {}): Fakes {
  const native = new FakeNative();
  native.install();
  const portal = new FakePortal();
  portal.install();
  if (signedIn) native.session = structuredClone(storedSession);
  return { native, portal };
}

/**
 * For a beforeEach: the fakes installed, navigator.onLine answered by `online` (asked at each
 * read, so a test may change its answer) and a page drawn in a new element of the document.
 */
export function setUpPage({ online = () => true, signedIn = false }: { online?: () => boolean; signedIn?: boolean } = {}): Fakes & {
  page: Page;
} {
  vi.spyOn(navigator, "onLine", "get").mockImplementation(online);
  const fakes = installFakes({ signedIn });
  const element = document.createElement("div");
  document.body.append(element);
  return { ...fakes, page: new Page(element) };
}

/** For an afterEach: the app taken down with its element, the globals and spies restored. */
export function tearDownPage(page: Page) {
  page.unmount();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
}

/**
 * Signed in with `session` (the stored one when not given): the app drawn and started, and the
 * session stored again once the portal's status answer is merged into it.
 */
export async function startSignedIn(native: FakeNative, page: Page, session: CloudSession = structuredClone(storedSession)) {
  native.session = session;
  page.mount();
  await page.until(() => expect(page.notice()).toBe("Local workspace ready"));
  await page.until(() => expect(native.commands()).toContain("save_cloud_session"));
}

/**
 * The app started (timers on `scheduler` when given) and `view` opened, its heading holding the
 * focus: the view moves it there once it is drawn, so a test's first key press comes after.
 */
export async function startIn(page: Page, view: string, scheduler?: Scheduler) {
  page.mount(scheduler);
  await page.until(() => expect(page.notice()).toBe("Local workspace ready"));
  await page.open(view);
  await page.until(() => expect(document.activeElement?.tagName).toBe("H1"));
}
