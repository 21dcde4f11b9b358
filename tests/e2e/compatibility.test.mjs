// SPDX-License-Identifier: MIT
// Before an install the page checks the collection against the game and asks about one that
// would break it; the user may install it anyway or cancel.
import assert from "node:assert/strict";
import { test } from "node:test";

import { DEFAULT_COLLECTIONS, ORIGINAL, openWorld } from "./lib/world.mjs";
import { MACOS, unityBundle } from "./lib/unity_bundle.mjs";

const question = ".compatibility-confirm";
const message = ".message-popup-overlay.message .message-text";

const collections = [
  ...DEFAULT_COLLECTIONS,
  { name: "Mac Boots", bundle: unityBundle("mac boots", { platform: MACOS }) },
  { name: "Web Page", bundle: Buffer.from("<!DOCTYPE html><title>boots</title>") },
];

test("an incompatible collection asks first: Cancel changes nothing, Install anyway installs", async (t) => {
  const world = await openWorld(t, { collections, selected: "Mac Boots" });
  const { session } = world;

  await session.click(".btn-install");
  await session.waitForText(`${question} .compatibility-question`,
    "This collection was built for macOS; the game is the Windows build. Install anyway?");
  assert.equal(await session.text(`${question} .confirm-accept`), "Install anyway");
  await session.click(`${question} .confirm-cancel`);
  assert.equal(await session.visible(question), false);
  assert.equal(world.gameBundle(), ORIGINAL, "Cancel installs nothing");

  await session.click(".btn-install");
  await session.waitForText(`${question} .compatibility-question`, /built for macOS/);
  await session.click(`${question} .confirm-accept`);
  await session.waitForText(message, "Successfully installed collection: Mac Boots");
  assert.equal(world.gameBundle(), "mac boots");
});

test("a file that is no Unity asset bundle is named as such", async (t) => {
  const world = await openWorld(t, { collections, selected: "Web Page" });
  const { session } = world;
  await session.click(".btn-install");
  await session.waitForText(`${question} .compatibility-question`,
    "This collection is not a Unity asset bundle. Install anyway?");
  await session.request("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
  });
  assert.equal(await session.visible(question), false, "Escape is Cancel");
  assert.equal(world.gameBundle(), ORIGINAL);
});
