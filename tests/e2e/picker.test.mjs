// SPDX-License-Identifier: MIT
// The folder picker, driven as a person would: the native dialog, typed into with xdotool.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { openWorld } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TITLE = "Select FM26 Installation Directory";

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// Clicks "Change" and waits for the dialog to be drawn with the keyboard focus.
async function openPicker(session) {
  await session.click(".btn-change-directory");
  const dialog = await waitFor(() => {
    try {
      return xdotool("search", "--onlyvisible", "--name", `^${TITLE}$`).split("\n")[0];
    } catch {
      return null;
    }
  }, { what: "the folder dialog" });
  xdotool("windowfocus", "--sync", dialog);
  await sleep(300);
  return dialog;
}

async function pickerClosed(dialog) {
  await waitFor(() => {
    try {
      xdotool("search", "--onlyvisible", "--name", `^${TITLE}$`);
      return false;
    } catch {
      return true;
    }
  }, { what: `the dialog ${dialog} to close` });
}

test("a folder typed into the dialog is saved and shown", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  const chosen = join(world.root, "Games", "FM 26");
  mkdirSync(chosen, { recursive: true });

  const dialog = await openPicker(session);
  xdotool("key", "ctrl+l");
  xdotool("type", "--delay", "10", chosen);
  // The location entry's completion pops up while typing; a Return before it settles is
  // taken by the completion instead of the dialog.
  await sleep(700);
  xdotool("key", "Return");
  await pickerClosed(dialog);

  await session.waitForText(".message-text", `Install directory set to: ${chosen}`);
  assert.equal(await session.text(".install-path-text"), `Install path: ${chosen}`);
  assert.equal(world.setting("custom_install_directory.txt"), chosen);
});

test("the dialog starts in the current install folder", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  const dialog = await openPicker(session);
  xdotool("key", "alt+s");
  await pickerClosed(dialog);
  await session.waitForText(".message-text", `Install directory set to: ${world.game}`);
  assert.equal(world.setting("custom_install_directory.txt"), world.game);
});

test("cancelling the dialog changes nothing and says nothing", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  const dialog = await openPicker(session);
  xdotool("key", "Escape");
  await pickerClosed(dialog);
  await sleep(500);
  assert.equal(await session.visible(".message-popup-overlay.message"), false);
  assert.equal(await session.text(".install-path-text"), `Install path: ${world.game}`);
  assert.equal(world.setting("custom_install_directory.txt"), null);
});
