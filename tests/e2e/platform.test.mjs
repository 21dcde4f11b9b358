// SPDX-License-Identifier: MIT
// A Linux player's places: Steam in ~/.local/share/Steam with the game's Windows build in a
// second library, settings under XDG_CONFIG_HOME, and a first start without any store.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { openWorld, World } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

test("the game in a second library of Linux Steam is found with no custom folder", async (t) => {
  const world = new World();
  t.after(() => world.close());
  const answer = execFileSync(world.program, ["invoke", "get_default_install_directory"], {
    cwd: world.work,
    env: { PATH: process.env.PATH, HOME: world.home },
    encoding: "utf8",
  }).trim().split("\n");
  assert.deepEqual(answer.slice(-3), [
    `[Path Detection]   Library 2: "${world.library}"`,
    `[Path Detection] ✓ Found FM26 using Steam search: "${world.game}"`,
    JSON.stringify(world.game),
  ]);

  const session = await world.open();
  assert.equal(await session.text(".install-path-text"), `Install path: ${world.game}`);
  assert.equal(world.setting("custom_install_directory.txt"), null);
});

test("settings land under XDG_CONFIG_HOME", async (t) => {
  const world = await openWorld(t, { configHome: true });
  const { session } = world;
  await session.click(".boot-card");
  await waitFor(() => world.setting("selected_collection.txt") === "Classic Black", { what: "the saved selection" });
  assert.ok(world.settings.startsWith(world.configHome));
  assert.equal(existsSync(join(world.home, ".config")), false);
});

test("a first start without any store creates the user's store and offers to add collections",
  async (t) => {
    const world = await openWorld(t, { store: "none", ready: ".empty-store:not([hidden])" });
    const { session } = world;
    const store = join(world.home, ".local", "share", "torvane", "Collections");
    assert.ok(statSync(store).isDirectory());
    assert.deepEqual(readdirSync(store), []);
    assert.equal(await session.text(".empty-store-text"),
      "No collections yet. Add a collection file or drop one here.");
    assert.equal(await session.visible(".btn-add-collection-empty"), true);
    assert.equal(await session.visible(".boots-grid"), false);
    assert.equal(await session.visible(".message-popup-overlay.message"), false);
    await expectNoSeriousA11yViolations(session, "the empty store");

    await session.click(".btn-open-store");
    await waitFor(() => world.openedAddresses().length === 1, { what: "the opened folder" });
    assert.deepEqual(world.openedAddresses(), [store]);
  });
