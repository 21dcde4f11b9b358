// SPDX-License-Identifier: MIT
// A collection added from a web address whose author publishes a new version: the card's
// "Update available", an Update cancelled midway and one taken to its end, the offer to
// install the new version, and Roll back.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { slowFile } from "./lib/servers.mjs";
import { bundleText, unityBundle } from "./lib/unity_bundle.mjs";
import { BUNDLE, World, drop } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

// Past the download's lower bound of a megabyte.
const V1 = unityBundle(`gold v1 ${"x".repeat(1_100_000)}`);
const V2 = unityBundle(`gold v2 ${"y".repeat(1_200_000)}`);
const MESSAGE = ".message-popup-overlay.message .message-text";

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Publishes v2 under a new ETag; `slow` sends it in pieces that stop halfway.
async function publisher(t) {
  const site = { slow: false };
  const server = createServer((request, response) => {
    if (request.headers["if-none-match"] === "\"2\"") {
      response.writeHead(304).end();
    } else if (site.slow) {
      slowFile(V2, { chunks: 20, pause: 200, stallAfter: 8 })(request, response);
    } else {
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": V2.length, etag: "\"2\"" });
      response.end(V2);
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  site.url = `http://127.0.0.1:${server.address().port}/packs/Gold.bundle`;
  return site;
}

// Gold as an addition from `url` left it: its bundle and its origin, v1 under ETag "1".
function addedGold(world, url) {
  const folder = join(world.home, ".local", "share", "torvane", "Collections", "Gold");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, BUNDLE), V1);
  writeFileSync(join(folder, "origin.json"), JSON.stringify({
    address: url, name: "Gold", addedAt: "2026-01-01T00:00:00Z", size: V1.length,
    sha256: sha256(V1), headSha256: sha256(V1.subarray(0, 65536)), entry: null,
    etag: "\"1\"", lastModified: "",
  }));
  return folder;
}

test("a card shows its update; Update can be cancelled, then installed and rolled back", async (t) => {
  const site = await publisher(t);
  const world = new World({ store: "none", selected: "Gold" });
  t.after(() => world.close());
  const gold = addedGold(world, site.url);
  const session = await world.open();
  const storeVersion = () => bundleText(readFileSync(join(gold, BUNDLE))).slice(0, 7);

  await session.click(".btn-install");
  await session.waitForText(MESSAGE, "Successfully installed collection: Gold");
  await session.click(".message-popup-overlay.message .message-popup-close");

  // The start's check found the new version.
  await session.waitForText(".update-badge", "Update available (1.2 MB)", { what: "the update sign" });
  await expectNoSeriousA11yViolations(session, "a card with an update");

  site.slow = true;
  await session.click(".boot-version-action");
  await session.waitForText(".download-progress-text", /^[1-9]\d*(\.\d+)?%$/, { what: "the update under way" });
  await session.click(".btn-cancel-download");
  await session.waitForText(MESSAGE, "Download cancelled");
  assert.equal(storeVersion(), "gold v1", "a cancelled update keeps the old version");
  await session.click(".message-popup-overlay.message .message-popup-close");

  site.slow = false;
  await session.click(".boot-version-action");
  await waitFor(() => session.visible(".install-new-confirm"), { what: "Install the new version now?" });
  assert.equal(await session.text("#install-new-question"), "Install the new version now?");
  assert.equal(storeVersion(), "gold v2");
  assert.ok(readFileSync(join(gold, "..", ".versions", "Gold", BUNDLE)).equals(V1), "v1 is kept");
  assert.equal(world.gameBundle().slice(0, 7), "gold v1", "the game changes only when asked");
  await expectNoSeriousA11yViolations(session, "the offer to install the new version");
  await session.click(".install-new-confirm .confirm-accept");
  await session.waitForText(MESSAGE, "Successfully installed collection: Gold");
  assert.equal(world.gameBundle().slice(0, 7), "gold v2");
  await session.click(".message-popup-overlay.message .message-popup-close");

  await session.click("[aria-label='Roll back Gold']");
  await waitFor(() => session.visible(".install-new-confirm"), { what: "the offer after a roll back" });
  await session.click(".install-new-confirm .confirm-cancel");
  assert.equal(storeVersion(), "gold v1");
  assert.equal(world.gameBundle().slice(0, 7), "gold v2", "Not now leaves the game as it is");
  assert.equal(existsSync(join(gold, "..", ".versions", "Gold", BUNDLE)), true);
  await session.waitForText(".installed-badge", "Installed (previous version)");
});

test("a file added under an own collection's name offers Replace {name} and keeps the old version", async (t) => {
  const world = new World({ store: "none" });
  t.after(() => world.close());
  const gold = addedGold(world, "http://127.0.0.1:9/Gold.bundle");
  const session = await world.open();
  const file = join(world.root, "Gold.bundle");
  writeFileSync(file, V2);
  const accept = ".import-dialog .confirm-accept";
  const typeName = (name) => session.execute(`const input = document.querySelector('.import-name');
    input.value = arguments[0]; input.dispatchEvent(new Event('input'));`, name);

  await drop(session, [file]);
  await waitFor(() => session.visible(".import-dialog .import-built-for"), { what: "the add popup" });
  assert.equal(await session.execute("return document.querySelector('.import-name').value"), "Gold");
  assert.equal(await session.text(accept), "Replace Gold");
  await typeName("Gold Two");
  assert.equal(await session.text(accept), "Add");
  await typeName("Gold");
  await expectNoSeriousA11yViolations(session, "the offer to replace a collection");
  await session.click(accept);

  await session.waitForText("[aria-label='Roll back Gold']", "Roll back");
  assert.ok(readFileSync(join(gold, BUNDLE)).equals(V2));
  assert.ok(readFileSync(join(gold, "..", ".versions", "Gold", BUNDLE)).equals(V1), "v1 is kept");
  assert.equal(await session.execute("return document.querySelectorAll('.boot-card').length"), 1);
});

test("a link to a collection from the same address offers its update, or says it is that version", async (t) => {
  const site = await publisher(t);
  const world = new World({ store: "none" });
  t.after(() => world.close());
  const gold = addedGold(world, site.url);
  const session = await world.open();
  const link = (sha256) => `torvane://add?url=${encodeURIComponent(site.url)}&name=Gold&sha256=${sha256}`;

  assert.equal(world.startAgain(link(sha256(V1))).status, 0);
  await session.waitForText(".link-offer", "Gold is already this version");
  assert.equal(await session.execute("return document.querySelector('.link-dialog .confirm-accept').disabled"), true);
  await expectNoSeriousA11yViolations(session, "a link to the version in the store");
  await session.click(".link-dialog .confirm-cancel");

  assert.equal(world.startAgain(link(sha256(V2))).status, 0);
  await session.waitForText(".link-dialog .confirm-accept", "Update Gold");
  await session.click(".link-dialog .confirm-accept");
  await session.waitForText(".boot-card.selected .boot-name", "Gold");
  await waitFor(() => bundleText(readFileSync(join(gold, BUNDLE))).startsWith("gold v2"), { what: "the update" });
  assert.ok(readFileSync(join(gold, "..", ".versions", "Gold", BUNDLE)).equals(V1), "v1 is kept");
});
