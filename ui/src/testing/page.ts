// Driving the mounted interface in component tests as a user does: fields by caption (within a
// group of fields by its legend, where captions repeat), buttons by text or accessible name, the
// status notice.
import { h, render } from "preact";
import { expect, vi } from "vitest";
import { WorkspaceApp } from "../WorkspaceApp";
import type { Scheduler } from "../workspaceStore";

export class Page {
  constructor(readonly root: HTMLElement) {}

  /** Draws the app; `scheduler` runs the store's timers. */
  mount(scheduler?: Scheduler) {
    render(h(WorkspaceApp, { scheduler }), this.root);
  }

  unmount() {
    render(null, this.root);
    this.root.remove();
  }

  notice = () => this.root.querySelector(".notice")?.textContent ?? "";
  /** The status notice's tone, as its class names it. */
  tone = () => [...(this.root.querySelector(".notice")?.classList ?? [])].find((name) => name.startsWith("tone-"))?.slice(5) ?? "";
  /** The banners of the conditions that last, by their text. */
  banners = () => [...this.root.querySelectorAll(".banner")].map((banner) => banner.querySelector("span")?.textContent ?? "");
  /** The Undo toast's text, or null while there is none. */
  toast = () => this.root.querySelector(".toast > span")?.textContent ?? null;
  heading = () => this.root.querySelector("h1")?.textContent ?? "";

  until = (check: () => void, timeout = 2000) => vi.waitFor(check, { timeout, interval: 5 });

  /** A group of fields (a fieldset) by its legend. */
  group(legend: string): HTMLFieldSetElement {
    const found = [...this.root.querySelectorAll("fieldset")].find((element) => element.querySelector("legend")?.textContent === legend);
    if (!found) throw new Error(`no group ${legend}`);
    return found;
  }

  /** The first field with the caption, in the group with the legend `within` when given. */
  control(caption: string, within?: string): HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement {
    const scope = within === undefined ? this.root : this.group(within);
    const label = [...scope.querySelectorAll("label")].find((element) => element.firstChild?.textContent === caption);
    if (!label) throw new Error(`no field ${caption}${within === undefined ? "" : ` in ${within}`}`);
    return label.querySelector("input, textarea, select")!;
  }

  /** Types into a field: the page redraws before the next user event. */
  async type(caption: string, value: string, within?: string) {
    const element = this.control(caption, within);
    element.value = value;
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }

  button(text: string): HTMLButtonElement {
    const found = [...this.root.querySelectorAll("button")].find((element) => element.textContent?.trim() === text);
    if (!found) throw new Error(`no button ${text}`);
    return found;
  }

  /** A button by its accessible name: its aria-label, else its text. */
  buttonNamed(name: string): HTMLButtonElement {
    const found = [...this.root.querySelectorAll("button")].find(
      (element) => (element.getAttribute("aria-label") ?? element.textContent?.trim()) === name,
    );
    if (!found) throw new Error(`no button named ${name}`);
    return found;
  }

  /** Submits the form of a button the way the web view does on a press, disabled or not. */
  submit(text: string) {
    this.button(text).closest("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  }

  /** The Find field of the view shown. */
  findField(): HTMLInputElement {
    const found = this.root.querySelector<HTMLInputElement>('input[aria-label="Find"]');
    if (!found) throw new Error("no Find field");
    return found;
  }

  /** Types into the Find field as a user does (the caller waits for what it changes). */
  find(text: string) {
    const field = this.findField();
    field.value = text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }

  /** Presses a key in `target` (the focused element when not given). */
  press(key: string, init: KeyboardEventInit = {}, target: Element | null = document.activeElement) {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    (target ?? document.body).dispatchEvent(event);
    return event;
  }

  refreshButton(): HTMLButtonElement {
    return this.root.querySelector<HTMLButtonElement>('button[aria-label="Refresh workspace"]')!;
  }

  async open(view: string) {
    this.button(view).click();
    await this.until(() => expect(this.heading()).toBe(view));
  }
}
