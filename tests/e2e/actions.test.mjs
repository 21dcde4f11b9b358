// SPDX-License-Identifier: MIT
// The user's actions on the real program, checked on screen and on disk.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { BUNDLE, ORIGINAL, openWorld } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";


async function cardByName(session, name) {
  const index = await session.execute(
    "return [...document.querySelectorAll('.boot-card .boot-name')].findIndex((e) => e.textContent === arguments[0])",
    name);
  assert.ok(index >= 0, `a card for ${name}`);
  return `.boot-card:nth-child(${index + 1})`;
}

const selectedNames = (session) => session.execute(
  "return [...document.querySelectorAll('.boot-card.selected .boot-name')].map((e) => e.textContent)");
const installDisabled = (session) => session.execute("return document.querySelector('.btn-install').disabled");

test("selecting and deselecting a card saves the choice and switches Install Collection", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  assert.equal(await installDisabled(session), true);
  assert.equal(await session.text(".selection-status"), "No collection selected");

  await session.click(await cardByName(session, "Classic Black"));
  assert.deepEqual(await selectedNames(session), ["Classic Black"]);
  assert.equal(await session.text(".selection-status"), 'Collection "Classic Black" selected');
  assert.equal(await installDisabled(session), false);
  await waitFor(() => world.setting("selected_collection.txt") === "Classic Black", { what: "the saved selection" });

  await session.click(await cardByName(session, "Gold Rush"));
  assert.deepEqual(await selectedNames(session), ["Gold Rush"]);
  await waitFor(() => world.setting("selected_collection.txt") === "Gold Rush", { what: "the new selection" });

  await session.click(await cardByName(session, "Gold Rush"));
  assert.deepEqual(await selectedNames(session), []);
  assert.equal(await session.text(".selection-status"), "No collection selected");
  assert.equal(await installDisabled(session), true);
  await waitFor(() => world.setting("selected_collection.txt") === "", { what: "the cleared selection" });
});

test("a local install opens the overlay at 0 %, reports, logs and puts the collection's bundle in place", async (t) => {
  const world = await openWorld(t, { selected: "Gold Rush" });
  const { session } = world;
  await session.record({ overlay: ".download-progress-overlay", percent: ".download-progress-text",
    message: ".message-popup-overlay.message .message-text" });
  await session.click(".btn-install");
  await session.waitForText(".message-popup-overlay.message .message-text", "Successfully installed collection: Gold Rush");

  const changes = await session.recorded();
  const opened = changes.findIndex((change) => change.overlay !== null);
  assert.ok(opened >= 0, "the progress overlay opened");
  assert.equal(changes[opened].percent, "0%");
  assert.match(changes[opened].overlay, /^Downloading Collection\.\.\./);
  assert.equal(changes[opened].message, null, "the overlay opens before the result");
  assert.equal(changes.at(-1).overlay, null, "the overlay closed");

  assert.equal(world.gameBundle(), "gold rush boots");
  assert.equal(readFileSync(join(world.game, `${BUNDLE}.backup`), "utf8"), ORIGINAL);
  await waitFor(() => world.stdout().split("\n").includes("[Torvane] Successfully installed collection: Gold Rush"),
    { what: "the log line on standard output" });
  assert.deepEqual(await selectedNames(session), ["Gold Rush"], "an install keeps the selection");
});

test("a failing install closes the overlay and shows the error", async (t) => {
  const world = await openWorld(t, {
    collections: [{ name: "No Bundle Here", preview: undefined, bundle: "x" }], selected: "Vanished",
  });
  const { session } = world;
  await session.click(".btn-install");
  await session.waitForText(".message-text", "Error: Collection directory not found: Vanished");
  assert.equal(await session.visible(".download-progress-overlay"), false);
  assert.equal(world.gameBundle(), ORIGINAL);
});

test("restore asks first, then puts the game's bundle back and clears the selection", async (t) => {
  const world = await openWorld(t, { selected: "Gold Rush" });
  const { session } = world;
  writeFileSync(join(world.game, BUNDLE), "gold rush boots");

  await session.click(".btn-restore");
  await session.waitForText(".restore-confirm .confirm-question", "Are you sure you want to restore the original bundle?");
  await expectNoSeriousA11yViolations(session, "the restore confirmation");
  await session.click(".restore-confirm .confirm-cancel");
  await waitFor(async () => !(await session.visible(".restore-confirm")), { what: "the confirmation to close" });
  assert.equal(world.gameBundle(), "gold rush boots", "Cancel restores nothing");
  assert.equal(await session.visible(".message-popup-overlay.message"), false);

  await session.record({ message: ".message-popup-overlay.message .message-text" });
  await session.click(".btn-restore");
  await session.click(".restore-confirm .confirm-accept");
  await session.waitForText(".message-text", "Successfully restored original bundle");
  const messages = (await session.recorded()).map((change) => change.message).filter(Boolean);
  assert.deepEqual(messages, ["Restoring original bundle...", "Successfully restored original bundle"]);
  assert.equal(await session.visible(".restore-confirm"), false);
  assert.equal(world.gameBundle(), ORIGINAL);
  assert.equal(await session.text(".selection-status"), "No collection selected");
  assert.deepEqual(await selectedNames(session), []);
  await waitFor(() => world.setting("selected_collection.txt") === "", { what: "the cleared selection on disk" });
});

test("Remove on a game that holds its own bundle keeps the selection", async (t) => {
  const world = await openWorld(t, { selected: "Gold Rush" });
  const { session } = world;
  await session.click(".btn-remove");
  await session.click(".remove-confirm .confirm-accept");
  await session.waitForText(".message-text",
    "The game's own bundle is in place; there is no collection to remove");
  assert.deepEqual(await selectedNames(session), ["Gold Rush"]);
  assert.equal(world.setting("selected_collection.txt"), "Gold Rush");
  assert.equal(world.gameBundle(), ORIGINAL);
});

test("the community buttons and Report Bug open their addresses through the desktop", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  const titles = await session.execute(
    "return [...document.querySelectorAll('.toolbar-icon-button')].map((e) => e.title)");
  assert.deepEqual(titles, ["Join Discord", "X (Twitter)", "Bluesky", "YouTube", "Report Bug"]);
  for (const button of await session.findAll(".toolbar-icon-button")) {
    await session.request("POST", `/element/${button}/click`, {});
  }
  await waitFor(() => world.openedAddresses().length === titles.length, { what: "five addresses opened" });
  const opened = world.openedAddresses();
  assert.ok(opened.every((address) => address.startsWith("https://")), opened.join(" "));
  assert.equal(new Set(opened).size, titles.length, "each button has its own address");
});
