// SPDX-License-Identifier: MIT
// axe-core run inside the real page: the page as the engine draws it, with its real styles,
// fonts and open overlays. axe-core comes from this folder's package file (`npm ci` here).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const BLOCKING = new Set(["serious", "critical"]);

let source;

function axeSource() {
  if (source === undefined) {
    let path;
    try {
      path = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
    } catch {
      throw new Error("axe-core is not installed: run `npm ci` in tests/e2e");
    }
    source = readFileSync(path, "utf8");
  }
  return source;
}

// The page's policy allows no inline script and no eval, so axe's source travels as the body
// of a WebDriver script, which the engine runs in the page's own world outside that policy.
async function injectAxe(session) {
  if (await session.execute("return typeof window.axe === 'object'")) return;
  const loaded = await session.execute(`${axeSource()}\n;return typeof window.axe;`);
  assert.equal(loaded, "object", "axe-core loaded into the page");
}

// The violations axe finds in the page as it stands, once its fades and slides have ended
// (a popup half faded in would fail the contrast check for the wrong reason).
export async function a11yViolations(session) {
  await injectAxe(session);
  const answer = await session.executeAsync(`
    const settled = Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => {})));
    await Promise.race([settled, new Promise((resolve) => setTimeout(resolve, 2000))]);
    const { violations } = await axe.run(document, { resultTypes: ["violations"] });
    return violations.map(({ id, impact, help, nodes }) => ({
      id, impact, help,
      nodes: nodes.map((node) => ({ target: node.target.join(" "), summary: node.failureSummary })),
    }));`);
  if (answer?.scriptError) throw new Error(`axe.run failed: ${answer.scriptError}`);
  return answer;
}

// Fails on every serious or critical violation, naming each rule and the elements it found.
export async function expectNoSeriousA11yViolations(session, where = "the page") {
  const blocking = (await a11yViolations(session)).filter(({ impact }) => BLOCKING.has(impact));
  const report = blocking.map(({ id, impact, help, nodes }) =>
    `${id} (${impact}): ${help}\n` +
    nodes.map(({ target, summary }) => `    ${target}\n      ${(summary ?? "").replace(/\n/g, "\n      ")}`).join("\n"));
  assert.deepEqual(report, [], `accessibility violations in ${where}:\n${report.join("\n")}`);
}
