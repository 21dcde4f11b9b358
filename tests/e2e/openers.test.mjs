// SPDX-License-Identifier: MIT
// Open actions the desktop cannot carry out say why, and the store's path can be copied.
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { openWorld } from "./lib/world.mjs";

// A desktop without a program for folders or web pages.
function desktopWithoutHandlers(world) {
  const opener = join(world.root, "bin", "xdg-open");
  writeFileSync(opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  chmodSync(opener, 0o755);
}

test("an open action the desktop cannot carry out shows why", async (t) => {
  const world = await openWorld(t, { collections: [], ready: ".empty-store:not([hidden])" });
  const { session } = world;
  desktopWithoutHandlers(world);
  const closeMessage = () => session.click(".message-popup-overlay.message .message-popup-close");

  await session.click(".btn-open-store");
  await session.waitForText(".message-text",
    `Could not open ${world.store}: no method available for opening '${world.store}'`);
  await closeMessage();

  await session.click(".btn-copy-store-path");
  await session.waitForText(".message-text", `Copied to the clipboard: ${world.store}`);
  await closeMessage();

  await session.click("[data-link=discord]");
  await session.waitForText(".message-text", /^Could not open https:\/\/\S+: no method available for opening 'https:/);
});
