// SPDX-License-Identifier: MIT
// What the game folder holds, shown on the page: the Installed badge on the installed
// collection's card, and the banner when a game update put the game's own bundle back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { BUNDLE, World, openWorld } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const badged = (session) => session.execute(
  "return [...document.querySelectorAll('.boot-card')].filter((c) => c.querySelector('.installed-badge'))" +
  ".map((c) => c.querySelector('.boot-name').textContent)");

const manifest = (world, build) => writeFileSync(join(world.library, "steamapps", "appmanifest_3551340.acf"),
  `"AppState"\n{\n\t"appid"\t\t"3551340"\n\t"buildid"\t\t"${build}"\n}\n`);

// What Steam does on an update: a new file renamed over the bundle.
function steamUpdates(world, build) {
  manifest(world, build);
  const fresh = join(world.game, `${BUNDLE}.steam`);
  writeFileSync(fresh, `the game's own boots, build ${build}`);
  renameSync(fresh, join(world.game, BUNDLE));
}

const banner = ".replaced-banner";
const closeMessage = (session) => session.click(".message-popup-overlay.message .message-popup-close");
// The focused element: a card by its collection's name, else its tag.
const focused = (session) => session.execute(`const e = document.activeElement;
  return e?.closest('.boot-card')?.querySelector('.boot-name').textContent ?? e?.tagName ?? null;`);

test("the installed collection's card carries the Installed badge, and only that card", async (t) => {
  const world = await openWorld(t, { selected: "Gold Rush" });
  const { session } = world;
  assert.deepEqual(await badged(session), [], "the game's own bundle is no collection");

  await session.click(".btn-install");
  await session.waitForText(".message-text", "Successfully installed collection: Gold Rush");
  await waitFor(async () => (await badged(session)).join() === "Gold Rush", { what: "the badge" });
  assert.equal(await session.text(".boot-card.selected .installed-badge"), "Installed");
  assert.equal(await session.visible(banner), false);

  await closeMessage(session);
  await session.click(".btn-restore");
  await session.click(".restore-confirm .confirm-accept");
  await session.waitForText(".message-text", "Successfully restored original bundle");
  await waitFor(async () => (await badged(session)).length === 0, { what: "the badge to go" });
});

test("a game update that replaced the collection shows the banner; Reinstall puts it back", async (t) => {
  const world = new World({ selected: "Classic Black" });
  t.after(() => world.close());
  manifest(world, "100");
  execFileSync(world.launcher, ["invoke", "install_collection",
    JSON.stringify({ collectionName: "Gold Rush", installDirectory: world.game })]);
  steamUpdates(world, "101");

  const session = await world.open();
  await session.waitForText(`${banner} .replaced-banner-text`, "A game update replaced Gold Rush.");
  assert.equal(await session.visible(banner), true);
  assert.deepEqual(await badged(session), []);
  await expectNoSeriousA11yViolations(session, "the banner of a replaced collection");

  await session.click(".btn-reinstall");
  await session.waitForText(".message-text", "Successfully installed collection: Gold Rush");
  assert.equal(world.gameBundle(), "gold rush boots");
  await waitFor(async () => !(await session.visible(banner)), { what: "the banner to go" });
  await waitFor(async () => (await badged(session)).join() === "Gold Rush", { what: "the badge" });
  assert.deepEqual(await session.execute(
    "return [...document.querySelectorAll('.boot-card.selected .boot-name')].map((e) => e.textContent)"),
  ["Classic Black"], "Reinstall leaves the selection alone");

  // Reinstall went with its banner, so the focus moves on to the collection it put back.
  await closeMessage(session);
  assert.equal(await focused(session), "Gold Rush");

  // The next update comes while the window is in the background; coming back shows it.
  steamUpdates(world, "102");
  await session.execute("window.dispatchEvent(new Event('focus'))");
  await session.waitForText(`${banner} .replaced-banner-text`, "A game update replaced Gold Rush.");
  await session.click(".text-replaced-dismiss");
  assert.equal(await session.visible(banner), false);
  assert.equal(await focused(session), "Classic Black", "Dismiss hands the focus to the selected card");
  await session.execute("window.dispatchEvent(new Event('focus'))");
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await session.visible(banner), false, "a dismissed replacement stays dismissed");
});

test("Steam's file check is named as such; a dismissed banner returns only for a new bundle", async (t) => {
  const world = new World({ selected: "Classic Black" });
  t.after(() => world.close());
  manifest(world, "100");
  execFileSync(world.launcher, ["invoke", "install_collection",
    JSON.stringify({ collectionName: "Gold Rush", installDirectory: world.game })]);
  steamUpdates(world, "100");

  const session = await world.open();
  const checked = "Steam's file check put the game's own bundle back over Gold Rush.";
  await session.waitForText(`${banner} .replaced-banner-text`, checked);
  await session.click(".text-replaced-dismiss");
  assert.equal(await session.visible(banner), false);
  await session.execute("window.dispatchEvent(new Event('focus'))");
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await session.visible(banner), false, "dismissed for this bundle");

  // Remove changes nothing while the game's own bundle is in place, and says so as a message.
  await session.click(".btn-remove");
  await session.waitForText("#remove-confirm-question", "Are you sure you want to remove the installed collection?");
  await expectNoSeriousA11yViolations(session, "the remove confirmation");
  await session.click(".remove-confirm .confirm-accept");
  await session.waitForText(".message-text", "The game's own bundle is in place; there is no collection to remove");
  assert.equal(world.gameBundle(), "the game's own boots, build 100");

  await closeMessage(session);
  steamUpdates(world, "100");
  await session.execute("window.dispatchEvent(new Event('focus'))");
  await session.waitForText(`${banner} .replaced-banner-text`, checked);
});
