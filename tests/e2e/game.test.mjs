// SPDX-License-Identifier: MIT
// A player whose Steam does not hold the game, or holds only the empty folders an uninstall
// leaves: the page says so, and no command makes the game's bundle, which would pass for the
// game from then on.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { BUNDLE, World } from "./lib/world.mjs";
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
    // Steam's uninstall leaves the game's folders behind, empty.
    rmSync(join(world.game, BUNDLE));
    assert.equal(invoke(world, "get_install_status", { installDirectory: world.game }).game, "missing");

    const session = await world.open();
    assert.equal(await session.text(".install-path-text"), `Install path: ${world.game}`);
    await waitFor(() => session.visible(".game-missing"), { what: "the missing game's line" });
    assert.equal(await session.text(".game-missing"), NOT_FOUND);

    const refusal = `Error: Football Manager 26 was not found at ${world.game}. Nothing was changed.`;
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
    assert.deepEqual(readdirSync(world.game), []);

    // Steam installs the game again while the window is open: the line goes at the next look.
    writeFileSync(join(world.game, BUNDLE), "the game's own boots");
    await session.execute("window.dispatchEvent(new Event('focus'))");
    await waitFor(async () => !(await session.visible(".game-missing")), { what: "the line to go" });
  });
