import { describe, expect, test } from "vitest";
import { noticeLiveness, type Tone } from "./announce";

describe("status notice liveness", () => {
  test.each<[Tone, "assertive" | "polite"]>([
    ["error", "assertive"],
    ["warning", "polite"],
    ["success", "polite"],
    ["info", "polite"],
  ])("a notice of tone %s is %s", (tone, liveness) => {
    expect(noticeLiveness({ text: "Could not wait created locally", tone })).toBe(liveness);
  });
});
