// SPDX-License-Identifier: MIT
// A Steam Deck's screen, 1280 x 800: the window opens no larger than the screen, with the
// footer and its buttons on it. Run under an X server of that size (tests/e2e/CMakeLists.txt).
import assert from "node:assert/strict";
import { test } from "node:test";

import { openWorld } from "../lib/world.mjs";

test("the window fits a 1280 x 800 screen with its footer in view", async (t) => {
  const { session } = await openWorld(t);
  const screen = await session.execute("return [screen.width, screen.height]");
  assert.deepEqual(screen, [1280, 800], "this test runs on a 1280 x 800 screen");

  const rect = await session.windowRect();
  assert.ok(rect.x >= 0 && rect.y >= 0, `the window starts on the screen: ${JSON.stringify(rect)}`);
  assert.ok(rect.x + rect.width <= 1280, `the window fits across: ${JSON.stringify(rect)}`);
  assert.ok(rect.y + rect.height <= 800, `the window fits down: ${JSON.stringify(rect)}`);

  const inView = await session.execute(`
    return [".footer", ".btn-install", ".btn-restore"].map((css) => {
      const r = document.querySelector(css).getBoundingClientRect();
      return r.bottom <= window.innerHeight && r.right <= window.innerWidth;
    });`);
  assert.deepEqual(inView, [true, true, true]);
});
