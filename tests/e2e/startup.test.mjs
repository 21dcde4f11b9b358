// SPDX-License-Identifier: MIT
// What the window shows once started: the page's start-up load through the real bridge.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { binary, openWorld } from "./lib/world.mjs";

test("the window is the real program's: title, square inner size, a minimum of 500 px", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  assert.equal(await session.request("GET", "/title"), "Torvane");
  const window = execFileSync("xdotool", ["search", "--pid", String(world.pid()), "--name", "^Torvane$"],
    { encoding: "utf8" }).trim();
  assert.ok(window, "a toplevel window titled Torvane");
  assert.deepEqual(await session.execute("return [innerWidth, innerHeight]"), [1000, 1000]);
  await session.setWindowSize(300, 300);
  const [width, height] = await session.execute("return [innerWidth, innerHeight]");
  assert.ok(width >= 500 && height >= 500, `shrunk to ${width} × ${height}`);
});

test("start-up fills the version, the install path and the cards, with the saved selection", async (t) => {
  const world = await openWorld(t, { selected: "Gold Rush" });
  const { session } = world;
  assert.equal(await session.text(".app-version"), "v2.0.1");
  assert.equal(await session.text(".install-path-text"), `Install path: ${world.game}`);
  const listed = JSON.parse(execFileSync(binary(), ["invoke", "get_available_collections"],
    { cwd: world.work, env: { ...process.env, HOME: world.home }, encoding: "utf8" }).trim().split("\n").pop());
  const names = await session.execute(
    "return [...document.querySelectorAll('.boot-card .boot-name')].map((e) => e.textContent)");
  assert.deepEqual(names, listed.map((collection) => collection.name));
  assert.deepEqual([...names].sort(), ["Classic Black", "Gold Rush"]);
  assert.deepEqual(await session.execute(
    "return [...document.querySelectorAll('.boot-card.selected .boot-name')].map((e) => e.textContent)"),
  ["Gold Rush"]);
  assert.equal(await session.text(".selection-status"), 'Collection "Gold Rush" selected');
  assert.equal(await session.execute("return document.querySelector('.btn-install').disabled"), false);
  assert.equal(await session.visible(".message-popup-overlay.message"), false);
  await expectNoSeriousA11yViolations(session, "the started window with a selected card");
});

test("a failing start-up step shows its error and skips the steps after it", async (t) => {
  const world = await openWorld(t, { store: "file", selected: "Gold Rush" });
  const { session } = world;
  await session.waitForText(".message-text", "Error: Error reading collections directory: Not a directory (os error 20)");
  assert.equal(await session.text(".app-version"), "v2.0.1");
  assert.equal(await session.text(".install-path-text"), `Install path: ${world.game}`);
  assert.equal((await session.findAll(".boot-card")).length, 0);
  assert.equal(await session.text(".selection-status"), "No collection selected");
  await expectNoSeriousA11yViolations(session, "the start-up error message");
});
