// Driving the mounted interface in component tests as a user does: fields by caption, buttons
// by text, the status notice.
import { h, render } from "preact";
import { expect, vi } from "vitest";
import { WorkspaceApp } from "../WorkspaceApp";

export class Page {
  constructor(readonly root: HTMLElement) {}

  mount() {
    render(h(WorkspaceApp, null), this.root);
  }

  unmount() {
    render(null, this.root);
    this.root.remove();
  }

  notice = () => this.root.querySelector('[role="status"]')?.textContent ?? "";
  heading = () => this.root.querySelector("h1")?.textContent ?? "";

  until = (check: () => void, timeout = 2000) => vi.waitFor(check, { timeout, interval: 5 });

  control(caption: string): HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement {
    const label = [...this.root.querySelectorAll("label")].find((element) => element.firstChild?.textContent === caption);
    if (!label) throw new Error(`no field ${caption}`);
    return label.querySelector("input, textarea, select")!;
  }

  /** Types into a field: the page redraws before the next user event. */
  async type(caption: string, value: string) {
    const element = this.control(caption);
    element.value = value;
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }

  button(text: string): HTMLButtonElement {
    const found = [...this.root.querySelectorAll("button")].find((element) => element.textContent?.trim() === text);
    if (!found) throw new Error(`no button ${text}`);
    return found;
  }

  /** Submits the form of a button the way the web view does on a press, disabled or not. */
  submit(text: string) {
    this.button(text).closest("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  }

  refreshButton(): HTMLButtonElement {
    return this.root.querySelector<HTMLButtonElement>('button[aria-label="Refresh workspace"]')!;
  }

  async open(view: string) {
    this.button(view).click();
    await this.until(() => expect(this.heading()).toBe(view));
  }
}
