// SPDX-License-Identifier: MIT
// A player whose Steam does not hold the game: the page says so, and no command makes the
// game's folder, which would pass for the game from then on.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { World } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const NOT_FOUND = "Football Manager 26 was not found. Start it once from Steam, or choose its folder with Change.";

function invoke(world, name, args) {
  const out = execFileSync(world.program, ["invoke", name, JSON.stringify(args)], {
    cwd: world.work,
    env: { PATH: process.env.PATH, HOME: world.home },
    encoding: "utf8",
  });
  return JSON.parse(out.trim().split("\n").at(-1));
}

test("without the game the footer says so, and install, restore and remove change nothing",
  async (t) => {
    const world = new World({ selected: "Gold Rush" });
    t.after(() => world.close());
    rmSync(join(world.library, "steamapps", "common"), { recursive: true });
    const gameFolder = join(world.steam, "steamapps", "common", "Football Manager 26");
    const fallback = join(gameFolder, "fm_Data", "StreamingAssets", "aa", "StandaloneWindows64");
    assert.equal(invoke(world, "get_install_status", { installDirectory: fallback }).game, "missing");
    assert.equal(invoke(world, "get_install_status", { installDirectory: world.steam }).game, "found");

    const session = await world.open();
    assert.equal(await session.text(".install-path-text"), `Install path: ${fallback}`);
    await waitFor(() => session.visible(".game-missing"), { what: "the missing game's line" });
    assert.equal(await session.text(".game-missing"), NOT_FOUND);

    const refusal = `Error: Football Manager 26 was not found at ${gameFolder}. Nothing was changed.`;
    const closeMessage = () => session.click(".message-popup-overlay.message .message-popup-close");
    await session.click(".btn-install");
    await session.waitForText(".message-text", refusal);
    await closeMessage();
    for (const [button, confirm] of [[".btn-restore", ".restore-confirm"], [".btn-remove", ".remove-confirm"]]) {
      await session.click(button);
      await session.click(`${confirm} .confirm-accept`);
      await session.waitForText(".message-text", refusal);
      await closeMessage();
    }
    assert.deepEqual(readdirSync(join(world.steam, "steamapps")), ["libraryfolders.vdf"]);
    assert.equal(existsSync(gameFolder), false);

    // Steam installs the game while the window is open: the line goes at the next look.
    mkdirSync(fallback, { recursive: true });
    await session.execute("window.dispatchEvent(new Event('focus'))");
    await waitFor(async () => !(await session.visible(".game-missing")), { what: "the line to go" });
  });
