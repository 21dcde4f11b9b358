// SPDX-License-Identifier: MIT
// The window as a software centre shows it: 1280 × 800 pictures of the page at two moments,
// taken from the real program on the demo store's previews. TORVANE_SCREENSHOTS names the
// folder to write them to (scripts/screenshots passes packaging/screenshots); without it they
// go to the world's own folder and only their shape is checked. TORVANE_SCREENSHOTS_HOME
// names an empty folder to be the player's home, so that the pictures show a player's paths.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { waitFor } from "./lib/webdriver.mjs";
import { openWorld, ORIGINAL } from "./lib/world.mjs";

const WIDTH = 1280;
const HEIGHT = 800;
const demoStore = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "Collections");

// The demo store's names and previews, with small bundles of their own.
function demoCollections() {
  const collections = readdirSync(demoStore).filter((name) => name !== "Restore").map((name) => ({
    name, bundle: `${name} boots`, preview: readFileSync(join(demoStore, name, "preview.png")),
  }));
  return [...collections, { name: "Restore", bundle: ORIGINAL }];
}

function pngSize(picture) {
  assert.equal(picture.subarray(1, 4).toString("latin1"), "PNG", "a PNG picture");
  return { width: picture.readUInt32BE(16), height: picture.readUInt32BE(20) };
}

test("screenshots of the window at 1280 × 800: the store, then an installed collection", async (t) => {
  const world = await openWorld(t, { collections: demoCollections(), selected: "Free Collection",
    ready: ".boot-card.selected img", home: process.env.TORVANE_SCREENSHOTS_HOME });
  const { session } = world;
  const folder = process.env.TORVANE_SCREENSHOTS ?? join(world.root, "screenshots");
  mkdirSync(folder, { recursive: true });

  await session.setWindowSize(WIDTH, HEIGHT);
  await waitFor(async () => {
    const size = await session.execute("return [innerWidth, innerHeight]");
    return size[0] === WIDTH && size[1] === HEIGHT;
  }, { what: `a ${WIDTH} × ${HEIGHT} page` });
  // Every preview drawn, so no picture shows an empty card.
  await waitFor(() => session.execute(
    "return [...document.querySelectorAll('.boot-card img')].every((img) => img.complete && img.naturalWidth > 0)"),
  { what: "the previews" });

  const shoot = async (name) => {
    const picture = Buffer.from(await session.request("GET", "/screenshot"), "base64");
    assert.deepEqual(pngSize(picture), { width: WIDTH, height: HEIGHT }, name);
    writeFileSync(join(folder, name), picture);
  };
  await shoot("collections.png");

  await session.click(".btn-install");
  await session.waitForText(".message-popup-overlay.message .message-text",
    "Successfully installed collection: Free Collection");
  assert.equal(world.gameBundle(), "Free Collection boots");
  await shoot("installed.png");
});
