import { describe, expect, it } from "vitest";
import { createLiveRefresh } from "./liveRefresh";

/** A fetch whose runs finish only when the test says so. */
function controlledFetch() {
  const finishers: (() => void)[] = [];
  let started = 0;
  let running = 0;
  let overlap = false;
  const fetch = () =>
    new Promise<void>((resolve) => {
      started += 1;
      running += 1;
      if (running > 1) overlap = true;
      finishers.push(() => {
        running -= 1;
        resolve();
      });
    });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    fetch,
    started: () => started,
    overlapped: () => overlap,
    async finish() {
      finishers.shift()!();
      await settle();
    },
    settle,
  };
}

describe("live refresh", () => {
  it("waits for start-up, then catches up with one fetch", async () => {
    const f = controlledFetch();
    const live = createLiveRefresh(f.fetch);
    live.request();
    live.request();
    await f.settle();
    expect(f.started()).toBe(0);
    live.enable();
    await f.settle();
    expect(f.started()).toBe(1);
    await f.finish();
    expect(f.started()).toBe(1);
  });

  it("never overlaps fetches: changes during a fetch schedule exactly one more", async () => {
    const f = controlledFetch();
    const live = createLiveRefresh(f.fetch);
    live.enable();
    live.request();
    await f.settle();
    expect(f.started()).toBe(1);
    live.request();
    live.request();
    live.request();
    await f.settle();
    expect(f.started()).toBe(1);
    await f.finish();
    expect(f.started()).toBe(2);
    await f.finish();
    expect(f.started()).toBe(2);
    expect(f.overlapped()).toBe(false);
    // A later change starts a fresh fetch.
    live.request();
    await f.settle();
    expect(f.started()).toBe(3);
  });

  it("goes on after a failed fetch", async () => {
    let calls = 0;
    const live = createLiveRefresh(async () => {
      calls += 1;
      if (calls === 1) throw "Permission denied (os error 13)";
    });
    live.enable();
    live.request();
    await new Promise((resolve) => setTimeout(resolve, 0));
    live.request();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls).toBe(2);
  });
});
