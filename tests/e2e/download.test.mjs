// SPDX-License-Identifier: MIT
// A hosted collection: downloaded from a local server while the page's bar follows the real
// download-progress events; and the window closed in the middle of a download.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { BUNDLE, DEFAULT_COLLECTIONS, ORIGINAL, openWorld, PNG } from "./lib/world.mjs";
import { bundleBytes, DOWNLOAD_PORT, serve, slowFile } from "./lib/servers.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const HOSTED = "Hosted Boots"; // the test build's hosted table names it

const collections = [...DEFAULT_COLLECTIONS, { name: HOSTED, preview: PNG }];

test("a hosted install moves the bar through the download's progress events", async (t) => {
  const bytes = bundleBytes(3_000_000);
  await serve(t, DOWNLOAD_PORT, slowFile(bytes, { chunks: 12, pause: 150 }));
  const world = await openWorld(t, { collections, selected: HOSTED });
  const { session } = world;
  await session.record({ overlay: ".download-progress-overlay", percent: ".download-progress-text",
    bar: ".download-progress-bar" });
  await session.execute(`window.__torvaneWidths = [];
    new MutationObserver(() => window.__torvaneWidths.push(document.querySelector('.download-progress-bar').style.width))
      .observe(document.querySelector('.download-progress-bar'), { attributes: true });`);
  await session.click(".btn-install");
  await session.waitForText(".message-text", `Successfully downloaded and installed collection: ${HOSTED}`,
    { timeout: 30000 });

  const percents = [...new Set((await session.recorded()).map((change) => change.percent).filter(Boolean))]
    .map((text) => Number(text.replace("%", "")));
  assert.equal(percents[0], 0);
  assert.ok(percents.filter((p) => p > 0 && p < 100).length >= 3, `the bar moved: ${percents}`);
  assert.deepEqual([...percents].sort((a, b) => a - b), percents, "the bar only moves forward");
  const widths = await session.execute("return window.__torvaneWidths");
  assert.ok(widths.some((width) => width !== "0%" && width !== "100%"), `bar widths ${widths}`);
  assert.equal(await session.visible(".download-progress-overlay"), false);

  assert.ok(readFileSync(join(world.game, BUNDLE)).equals(bytes), "the downloaded bundle is in place");
  assert.equal(readFileSync(join(world.game, `${BUNDLE}.backup`), "utf8"), ORIGINAL);
  await waitFor(() => world.stdout().split("\n").includes(`[Torvane] Successfully installed collection: ${HOSTED}`),
    { what: "the log line" });
});

test("closing the window during a download ends the program at once", async (t) => {
  await serve(t, DOWNLOAD_PORT, slowFile(bundleBytes(3_000_000), { chunks: 10, pause: 100, stallAfter: 3 }));
  const world = await openWorld(t, { collections, selected: HOSTED });
  const { session } = world;
  await session.click(".btn-install");
  await session.waitForText(".download-progress-text", /^[1-9]\d*(\.\d+)?%$/, { what: "a download under way" });
  await session.request("DELETE", "/window").catch(() => {});
  await waitFor(() => !world.running(), { timeout: 3000, what: "the program to end" });
  assert.equal(world.gameBundle(), ORIGINAL, "the abandoned download wrote nothing into the game");
});

test("the overlay tells the speed and time left, and Cancel stops the download", async (t) => {
  const bytes = bundleBytes(3_000_000);
  await serve(t, DOWNLOAD_PORT, slowFile(bytes, { chunks: 20, pause: 200, stallAfter: 8 }));
  const world = await openWorld(t, { collections, selected: HOSTED });
  const { session } = world;
  await session.click(".btn-install");
  await session.waitForText(".download-progress-detail",
    /^\d+\.\d MB of 3\.0 MB · \d+\.\d MB\/s · about \d+ (s|min) left$/, { what: "the speed line" });
  await expectNoSeriousA11yViolations(session, "the progress overlay");

  await session.click(".btn-cancel-download");
  await session.waitForText(".message-text", "Download cancelled", { timeout: 5000 });
  // The answer's kind, not its words, makes the cancel a passing message and not an error.
  const role = await session.execute("return document.querySelector('.message-text').getAttribute('role')");
  assert.equal(role, "status");
  assert.equal(await session.visible(".download-progress-overlay"), false);
  assert.equal(world.gameBundle(), ORIGINAL, "a cancelled download leaves the game bundle alone");
  const partials = readdirSync(join(world.home, ".cache", "torvane", "downloads"));
  assert.deepEqual(partials, [], "a cancelled download leaves no partial file");
});
