import { afterEach, describe, expect, it } from "vitest";
import { invokeCommand } from "./bridge";
import type { CloudSession } from "./types";

const session: CloudSession = {
  baseUrl: "https://portal.mirovane.example",
  offlineToken: "t",
  user: {},
  account: {},
  device: null,
  mailAccounts: [],
  services: null,
  savedAt: 0,
};

describe("invokeCommand", () => {
  const calls: [string, Record<string, unknown>][] = [];
  afterEach(() => {
    calls.length = 0;
    delete window.mirovaneBridge;
  });
  const install = (answer: unknown) => {
    window.mirovaneBridge = {
      invoke: async (command, args) => {
        calls.push([command, args]);
        return answer;
      },
    };
  };

  it("sends a command without arguments with an empty object, and one with arguments as given", async () => {
    install(null);
    await invokeCommand("get_workspace_snapshot");
    await invokeCommand("create_office_document", { kind: "spreadsheet", title: "Plan" });
    await invokeCommand("save_cloud_session", { session });
    expect(calls).toEqual([
      ["get_workspace_snapshot", {}],
      ["create_office_document", { kind: "spreadsheet", title: "Plan" }],
      ["save_cloud_session", { session }],
    ]);
  });

  it("types the delivery commands' arguments and results (checked by npm run typecheck)", async () => {
    install(null);
    const refusal: string | null = await invokeCommand("check_delivery_settings", {
      part: "mail",
      settings: { host: "h", port: 587, security: "starttls", username: "u", from: "", caFile: "" },
    });
    expect(refusal).toBeNull();
    // @ts-expect-error a check names the part as the form holds it
    await invokeCommand("check_delivery_settings", { part: "mail" });
    await invokeCommand("save_delivery_settings", { settings: { mail: null } });
    await invokeCommand("save_delivery_settings", {
      settings: { mail: { host: "h", port: 587, security: "starttls", username: "u", from: "", caFile: "", password: "p" } },
    });
    // @ts-expect-error a security that is not one of the three
    await invokeCommand("save_delivery_settings", { settings: { mail: { host: "h", port: 587, security: "ssl", username: "u", from: "", caFile: "" } } });
    // @ts-expect-error the port is a number
    await invokeCommand("save_delivery_settings", { settings: { mail: { host: "h", port: "587", security: "tls", username: "u", from: "", caFile: "" } } });
    await invokeCommand("start_sync");
    await invokeCommand("retry_sync_job", { id: "job-1" });
    await invokeCommand("mark_sync_job_sent", { id: "job-1" });
    // @ts-expect-error a job is named by its id
    await invokeCommand("retry_sync_job", { title: "Send Plan" });
    expect(calls.map(([command, args]) => [command, Object.keys(args)])).toEqual([
      ["check_delivery_settings", ["part", "settings"]],
      ["check_delivery_settings", ["part"]],
      ["save_delivery_settings", ["settings"]],
      ["save_delivery_settings", ["settings"]],
      ["save_delivery_settings", ["settings"]],
      ["save_delivery_settings", ["settings"]],
      ["start_sync", []],
      ["retry_sync_job", ["id"]],
      ["mark_sync_job_sent", ["id"]],
      ["retry_sync_job", ["title"]],
    ]);
  });

  it("rejects with a plain text when the bridge is missing", async () => {
    await expect(invokeCommand("load_cloud_session")).rejects.toBe("The native command bridge is not available");
  });

  it("types each command's arguments and result (checked by npm run typecheck)", async () => {
    install(null);
    const cleared: null = await invokeCommand("clear_cloud_session");
    expect(cleared).toBeNull();
    // @ts-expect-error a command that is not in the table
    await invokeCommand("launch_rockets");
    // @ts-expect-error a missing argument
    await invokeCommand("create_office_document", { kind: "document" });
    // @ts-expect-error an argument of the wrong type
    await invokeCommand("queue_outbox_message", { to: "a", subject: "s", body: 5 });
    // @ts-expect-error arguments for a command that takes none
    await invokeCommand("get_device_identity", { extra: 1 });
    // @ts-expect-error the arguments of a command that takes some cannot be left out
    await invokeCommand("save_cloud_session");
    expect(calls.map(([command]) => command)).toEqual([
      "clear_cloud_session",
      "launch_rockets",
      "create_office_document",
      "queue_outbox_message",
      "get_device_identity",
      "save_cloud_session",
    ]);
  });
});
