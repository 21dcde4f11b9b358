// SPDX-License-Identifier: MIT
// Popups hold the keyboard and the mouse: keys under the progress overlay start nothing,
// popups keep the focus and close on Escape, and a double click does not undo itself.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { DEFAULT_COLLECTIONS, openWorld, PNG } from "./lib/world.mjs";
import { bundleBytes, DOWNLOAD_PORT, serve, slowFile } from "./lib/servers.mjs";
import { doubleClick } from "./lib/desktop.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const HOSTED = "Hosted Boots"; // the test build's hosted table names it
const collections = [...DEFAULT_COLLECTIONS, { name: HOSTED, preview: PNG }];
const KEY = { enter: "\uE007", tab: "\uE004", escape: "\uE00C", space: " " };

function press(session, keys) {
  return session.request("POST", "/actions", {
    actions: [{
      type: "key", id: "keyboard",
      actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]),
    }],
  });
}

const focusIn = (session, css) => session.execute(
  "return document.querySelector(arguments[0]).contains(document.activeElement)", css);

test("keys pressed under the progress overlay start no second install", async (t) => {
  const requests = await serve(t, DOWNLOAD_PORT, slowFile(bundleBytes(2_000_000), { chunks: 20, pause: 150 }));
  const world = await openWorld(t, { collections, selected: HOSTED });
  const { session } = world;
  await session.click(".btn-install");
  await waitFor(() => session.visible(".download-progress-overlay"), { what: "the progress overlay" });
  assert.equal(await session.execute("return document.querySelector('.download-progress-overlay').matches(':modal')"), true);
  for (let i = 0; i < 3; i++) {
    // Two Tabs go round the overlay's box and its Cancel button, back to the box.
    await press(session, [KEY.enter, KEY.space, KEY.tab, KEY.tab, KEY.enter, KEY.escape, KEY.space]);
    assert.equal(await focusIn(session, ".download-progress-overlay"), true);
    assert.equal(await session.visible(".download-progress-overlay"), true, "Escape leaves the overlay open");
  }
  await session.waitForText(".message-text", `Successfully downloaded and installed collection: ${HOSTED}`,
    { timeout: 30000 });
  assert.equal(requests.length, 1);
});

test("the shell refuses a second install while one runs", async (t) => {
  const requests = await serve(t, DOWNLOAD_PORT, slowFile(bundleBytes(1_000_000), { chunks: 10, pause: 100 }));
  const world = await openWorld(t, { collections });
  const answers = await world.session.executeAsync(`
    const bridge = await import("./bridge.js");
    const settle = (promise) => promise.then((ok) => ({ ok: ok.success }), (error) => ({ error: error.message }));
    const call = { collectionName: arguments[0], installDirectory: arguments[1] };
    const first = settle(bridge.invoke("install_collection", call));
    const second = await settle(bridge.invoke("install_collection", call));
    return [await first, second, await settle(bridge.invoke("install_collection", call))];`,
  HOSTED, world.game);
  assert.deepEqual(answers, [{ ok: true }, { error: "Another installation is already in progress" }, { ok: true }]);
  assert.equal(requests.length, 2);
});

test("a popup keeps the focus, Escape closes it and the focus goes back", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await session.click(".btn-restore");
  assert.equal(await focusIn(session, ".restore-confirm"), true);
  assert.equal(await session.execute("return document.activeElement.classList.contains('confirm-cancel')"), true,
    "a question starts on its safe answer");
  for (let i = 0; i < 4; i++) {
    await press(session, [KEY.tab]);
    assert.equal(await focusIn(session, ".restore-confirm"), true);
  }
  await press(session, [KEY.escape]);
  assert.equal(await session.visible(".restore-confirm"), false);
  assert.equal(await session.execute("return document.querySelector('dialog[open]')"), null);
  assert.equal(await session.execute("return document.activeElement.classList.contains('btn-restore')"), true);
  assert.equal(world.gameBundle(), "the game's own boots");
});

test("a double click selects a card once and opens a confirmation once", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await doubleClick(world, session, ".boot-card:nth-child(1)");
  await sleep(500);
  assert.deepEqual(await session.execute(
    "return [...document.querySelectorAll('.boot-card.selected .boot-name')].map((e) => e.textContent)"),
  ["Classic Black"]);
  assert.equal(await session.execute("return window.getSelection().toString()"), "");
  await waitFor(() => world.setting("selected_collection.txt") === "Classic Black", { what: "the saved selection" });

  await doubleClick(world, session, ".btn-restore");
  await sleep(500);
  assert.equal(await session.visible(".restore-confirm"), true);
});
