// The axe-core accessibility rules run inside the app's page through WebDriver. axe's source
// is handed to the driver as a script body, so it runs as the driver's own evaluation and
// needs no <script> element: a Content-Security-Policy that allows only the app's own scripts
// does not stop it.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const axeDir = path.dirname(require.resolve("axe-core/package.json"));

/** The version of axe-core the audit runs (tests/e2e/package-lock.json pins it). */
export const axeVersion = JSON.parse(fs.readFileSync(path.join(axeDir, "package.json"), "utf8")).version;
const axeSource = fs.readFileSync(path.join(axeDir, "axe.min.js"), "utf8");

/** The rule set: WCAG 2.0 and 2.1, levels A and AA, and axe's best practices. */
export const axeTags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

/**
 * Runs the rules in the current browsing context of the session (the top page, or the frame
 * the session has switched to) and returns the violations, each as { id, impact, help, nodes }
 * with the offending elements' selectors and axe's summary of what fails.
 */
export async function audit(session) {
  const loaded = await session.execute("return typeof window.axe === 'object' ? window.axe.version : null");
  if (loaded !== axeVersion) {
    await session.execute(`${axeSource}\n;return window.axe.version;`);
  }
  const result = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { runOnly: { type: "tag", values: arguments[0] }, resultTypes: ["violations"] })
       .then(
         (r) => done({ version: r.testEngine.version, violations: r.violations.map((v) => ({
           id: v.id, impact: v.impact, help: v.help,
           nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: n.failureSummary })),
         })) }),
         (e) => done({ error: String(e && e.stack ? e.stack : e) }),
       );`,
    [axeTags],
  );
  if (result.error) throw new Error(`axe failed in the page: ${result.error}`);
  if (result.version !== axeVersion) throw new Error(`axe ${result.version} ran, expected ${axeVersion}`);
  return result.violations;
}

/** A readable list of violations for an assertion message. */
export function describeViolations(violations) {
  return violations
    .map((v) => `${v.id} (${v.impact}): ${v.help}\n${v.nodes.map((n) => `  ${n.target}\n    ${n.summary?.replace(/\n/g, "\n    ")}`).join("\n")}`)
    .join("\n");
}
