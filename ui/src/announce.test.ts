import { describe, expect, test } from "vitest";
import { isFailureMessage, noticeLiveness } from "./announce";

describe("status notice liveness", () => {
  test.each([
    ["Could not sign in: Error: Invalid Mirovane ID or password", true],
    ["Could not refresh workspace: No such file or directory (os error 2)", true],
    ["Could not create document: Permission denied (os error 13)", true],
    ["Could not queue message: x", true],
    ["Could not submit support request: TypeError: Load failed", true],
    ["Local workspace is not ready: boom", true],
    ["Support requests need an internet connection. Please try again when online.", true],
    ["Sign in with Mirovane ID before sending support requests", true],
    ["Device identity is still being prepared", true],
    ["Support request is already being submitted", true],
    ["Local workspace ready", false],
    ["Workspace refreshed", false],
    ["Could not wait plan created locally", false],
    ["Document created locally", false],
    ["Message queued in offline outbox", false],
    ["Sign in with your Mirovane ID to connect this device", false],
    ["MOW-1001 submitted to Mirovane support", false],
    ["Signed out locally. Files remain on this device.", false],
  ])("%s", (message, failure) => {
    expect(isFailureMessage(message)).toBe(failure);
    expect(noticeLiveness(message)).toBe(failure ? "assertive" : "polite");
  });
});
