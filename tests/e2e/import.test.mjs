// SPDX-License-Identifier: MIT
// Adding collections from files, by drop and through the desktop's file chooser, and
// deleting one to the trash. A file drop cannot be started from outside a program under
// Xvfb (xdotool moves the pointer but has no file to drag), so the drop tests hand the paths
// to the window's own drop entry point through its automation-only channel; everything from
// there on (event, page, command, store) is the real road.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { BUNDLE, PNG, World, drop, openWorld } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// `value` as the last `bytes` bytes of a big-endian 64-bit number.
const be = (value, bytes) => {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(value));
  return out.subarray(8 - bytes);
};
const text0 = (text) => Buffer.from(`${text}\0`, "latin1");

// A small bundle in the real UnityFS layout (format 6, nothing compressed) whose serialized
// file names Unity 2022.3.20f1 and StandaloneWindows64 (19) and carries `payload`.
function bundleBytes(payload) {
  const metadata = Buffer.concat([text0("2022.3.20f1"), Buffer.from([19, 0, 0, 0])]);
  const body = Buffer.from(payload);
  const dataOffset = 20 + metadata.length;
  const serialized = Buffer.concat([be(metadata.length, 4), be(dataOffset + body.length, 4), be(17, 4),
    be(dataOffset, 4), Buffer.alloc(4), metadata, body]);
  const info = Buffer.concat([Buffer.alloc(16), be(1, 4), be(serialized.length, 4), be(serialized.length, 4),
    be(0, 2), be(1, 4), be(0, 8), be(serialized.length, 8), be(4, 4), text0("CAB-fixture")]);
  const start = Buffer.concat([text0("UnityFS"), be(6, 4), text0("5.x.x"), text0("2022.3.20f1")]);
  const total = start.length + 20 + info.length + serialized.length;
  return Buffer.concat([start, be(total, 8), be(info.length, 4), be(info.length, 4), be(0x40, 4), info, serialized]);
}
const EMPTY = { store: "none", ready: ".empty-store:not([hidden])" };

function userStore(world) {
  return join(world.home, ".local", "share", "torvane", "Collections");
}

// An archive written by bsdtar (libarchive's own tool), its format chosen by the name.
function archive(world, name, files) {
  const source = join(world.root, `${name}-content`);
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(join(source, path, ".."), { recursive: true });
    writeFileSync(join(source, path), content);
  }
  const file = join(world.root, name);
  execFileSync("bsdtar", ["-a", "-cf", file, "-C", source, ...Object.keys(files)]);
  return file;
}

async function dialogShown(session) {
  await waitFor(() => session.visible(".import-dialog .import-built-for"), { what: "the add popup" });
}

test("a dropped archive is added with its picture and its card is selected", async (t) => {
  const world = await openWorld(t, EMPTY);
  const { session } = world;
  assert.equal(await session.text(".empty-store-text"),
    "No collections yet. Add a collection file or drop one here.");
  const file = archive(world, "Gold Boots.zip",
    { "Gold Boots/data/boots.unity3d": bundleBytes("gold boots"), "Gold Boots/data/shot.png": PNG });

  await drop(session, [file]);
  await dialogShown(session);
  assert.equal(await session.text(".import-built-for"), "Built for Windows · Unity 2022.3.20f1");
  assert.equal(await session.execute("return document.querySelector('.import-name').value"), "Gold Boots");
  await waitFor(() => session.execute(
    "const i = document.querySelector('.import-preview'); return !i.hidden && i.complete && i.naturalWidth > 0"),
  { what: "the picture" });

  await session.click(".import-dialog .confirm-accept");
  await session.waitForText(".boot-card.selected .boot-name", "Gold Boots");
  assert.equal(await session.visible(".import-dialog"), false);
  assert.equal(await session.text(".selection-status"), 'Collection "Gold Boots" selected');
  const folder = join(userStore(world), "Gold Boots");
  assert.deepEqual(readFileSync(join(folder, BUNDLE)), bundleBytes("gold boots"));
  assert.deepEqual(readFileSync(join(folder, "preview.png")), PNG);
});

test("an archive with two bundles asks which; the addition waits unlisted, and Cancel leaves no trace", async (t) => {
  const world = await openWorld(t, EMPTY);
  const { session } = world;
  const file = archive(world, "Kits.tar.gz",
    { "home/a.bundle": bundleBytes("home kit"), "away/b.bundle": bundleBytes("away kit") });

  await drop(session, [file]);
  await waitFor(() => session.visible(".import-entries"), { what: "the choice of bundle" });
  assert.equal(await session.text(".import-entry-list label:nth-child(2)"), "away/b.bundle (Windows)");
  await session.click(".import-entry-list label:nth-child(2) input");
  await session.click(".import-dialog .confirm-accept");
  await dialogShown(session);
  const store = userStore(world);
  const staged = readdirSync(store);
  assert.equal(staged.length, 1);
  assert.match(staged[0], /^\.import-/, "nothing is listed before Add");
  assert.deepEqual(readFileSync(join(store, staged[0], "collection", BUNDLE)), bundleBytes("away kit"));

  await session.click(".import-dialog .confirm-cancel");
  await waitFor(() => readdirSync(store).length === 0, { what: "the staged collection to go" });
  assert.equal(existsSync(join(world.home, ".local", "share", "Trash")), false, "nothing went to the trash");
  assert.equal(await session.visible(".empty-store"), true);
});

test("a file that holds no bundle is refused with its reason", async (t) => {
  const world = await openWorld(t, EMPTY);
  const { session } = world;
  const file = join(world.root, "notes.bundle");
  writeFileSync(file, "<html>not a bundle</html>");
  await drop(session, [file]);
  await session.waitForText(".message-text", "Error: No Unity asset bundle found in notes.bundle");
  assert.equal(await session.visible(".import-dialog"), false);
});

test("a bundle chosen in the desktop's file chooser is added under the name typed", async (t) => {
  const world = await openWorld(t, EMPTY);
  const { session } = world;
  const file = join(world.root, "silver.bundle");
  writeFileSync(file, bundleBytes("silver boots"));

  await session.click(".btn-add-collection");
  await session.click(".add-source-dialog .btn-choose-file");
  const dialog = await waitFor(() => {
    try {
      return xdotool("search", "--onlyvisible", "--name", "^Add Collection$").split("\n")[0];
    } catch {
      return null;
    }
  }, { what: "the file chooser" });
  xdotool("windowfocus", "--sync", dialog);
  await sleep(300);
  xdotool("key", "ctrl+l");
  xdotool("type", "--delay", "10", file);
  // The location entry's completion pops up while typing; a Return before it settles is
  // taken by the completion instead of the dialog.
  await sleep(700);
  xdotool("key", "Return");

  await dialogShown(session);
  await session.execute(`const input = document.querySelector('.import-name');
    input.value = 'Silver Edition'; input.dispatchEvent(new Event('input'));`);
  await session.click(".import-dialog .confirm-accept");
  await session.waitForText(".boot-card.selected .boot-name", "Silver Edition");
  assert.deepEqual(readFileSync(join(userStore(world), "Silver Edition", BUNDLE)), bundleBytes("silver boots"));
  assert.equal(existsSync(join(userStore(world), "silver")), false);
});

test("a card of the user's store is deleted to the trash after its confirmation", async (t) => {
  const world = new World({ store: "none" });
  t.after(() => world.close());
  const old = join(userStore(world), "Old Boots");
  mkdirSync(old, { recursive: true });
  writeFileSync(join(old, BUNDLE), bundleBytes("old"));
  await world.open();
  const { session } = world;

  await session.click(".boot-delete");
  await session.waitForText("#delete-question", "Delete the collection Old Boots?");
  await expectNoSeriousA11yViolations(session, "the delete confirmation");
  await session.click(".delete-confirm .confirm-accept");
  await session.waitForText(".message-text", "Collection Old Boots moved to the trash");
  await waitFor(() => session.visible(".empty-store"), { what: "the empty store" });
  assert.equal(existsSync(old), false);
  assert.deepEqual(readFileSync(join(world.home, ".local", "share", "Trash", "files", "Old Boots", BUNDLE)),
    bundleBytes("old"));
});

test("an addition joins the cards of a store beside the program, and only it can be deleted", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  assert.equal((await session.findAll(".boot-delete")).length, 0);
  const file = join(world.root, "Added Boots.bundle");
  writeFileSync(file, bundleBytes("added boots"));

  await drop(session, [file]);
  await dialogShown(session);
  await session.click(".import-dialog .confirm-accept");
  await session.waitForText(".boot-card.selected .boot-name", "Added Boots");
  assert.equal((await session.findAll(".boot-delete")).length, 1);
  assert.ok((await session.findAll(".boot-card")).length > 1, "the store's own cards stay");
});
