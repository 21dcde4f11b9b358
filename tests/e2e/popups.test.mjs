// SPDX-License-Identifier: MIT
// Every popup opens with the focus on its first field (or a question's safe button) and
// closes the same way with the mouse, by ×, Cancel or a click on the dimmed page: it goes,
// the focus returns to the control that opened it, and nothing in the game folder, the stores,
// the trash or the settings has changed. Dropped files reach the window's own drop entry point
// through its automation-only channel, as in import.test.mjs.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { test } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { MACOS, unityBundle } from "./lib/unity_bundle.mjs";
import { BUNDLE, DEFAULT_COLLECTIONS, World } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

// Every file below `folder`, hidden ones too, with its size.
function tree(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true }).sort().map((name) => {
    const path = join(folder, name);
    return `${relative(folder, path)} ${statSync(path).isFile() ? statSync(path).size : "/"}`;
  });
}

function snapshot(world) {
  const share = join(world.home, ".local", "share");
  return {
    game: tree(join(world.game)),
    bundle: world.gameBundle(),
    store: tree(world.store),
    userStore: tree(join(share, "torvane", "Collections")),
    trash: tree(join(share, "Trash")),
    selected: world.setting("selected_collection.txt"),
  };
}

function drop(session, path) {
  return session.execute(
    "return window.webkit.messageHandlers.torvaneDrop.postMessage(JSON.stringify(arguments[0]))", [path]);
}

// The dimmed page: the window's top left corner, outside every popup.
function clickDimmedPage(session) {
  return session.request("POST", "/actions", {
    actions: [{
      type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [{ type: "pointerMove", origin: "viewport", x: 4, y: 4 },
        { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }],
    }],
  });
}

const CLOSERS = {
  "×": (session, popup) => session.click(`${popup} .message-popup-close`),
  Cancel: (session, popup) => session.click(`${popup} .confirm-cancel`),
  "the dimmed page": (session) => clickDimmedPage(session),
};

async function openedWorld() {
  const world = new World({
    collections: [...DEFAULT_COLLECTIONS, { name: "Mac Boots", bundle: unityBundle("mac", { platform: MACOS }) }],
    selected: "Mac Boots",
  });
  const old = join(world.home, ".local", "share", "torvane", "Collections", "Old Boots");
  mkdirSync(old, { recursive: true });
  writeFileSync(join(old, BUNDLE), unityBundle("old boots"));
  await world.open();
  return world;
}

function popupsOf(world) {
  const { session } = world;
  const file = join(world.root, "Gold Boots.bundle");
  writeFileSync(file, unityBundle("gold boots"));
  const kits = join(world.root, "kits");
  mkdirSync(join(kits, "home"), { recursive: true });
  mkdirSync(join(kits, "away"), { recursive: true });
  writeFileSync(join(kits, "home", "a.bundle"), unityBundle("home kit"));
  writeFileSync(join(kits, "away", "b.bundle"), unityBundle("away kit"));
  const archive = join(world.root, "Kits.zip");
  execFileSync("bsdtar", ["-a", "-cf", archive, "-C", kits, "home/a.bundle", "away/b.bundle"]);
  const shown = (css) => waitFor(() => session.visible(css), { what: css });
  const link = `torvane://add?url=${encodeURIComponent("http://127.0.0.1:9/a.zip")}&name=Link%20Boots`;

  const button = (opener, popup, focus) => ({ popup, opener, focus, open: () => session.click(opener) });
  return {
    "Restore Original": button(".btn-restore", ".restore-confirm", ".restore-confirm .confirm-cancel"),
    "Remove Collection": button(".btn-remove", ".remove-confirm", ".remove-confirm .confirm-cancel"),
    "Install anyway?": button(".btn-install", ".compatibility-confirm", ".compatibility-confirm .confirm-cancel"),
    Delete: button(".boot-delete", ".delete-confirm", ".delete-confirm .confirm-cancel"),
    "Add Collection": button(".btn-add-collection", ".add-source-dialog", ".add-source-url"),
    "a dropped file": {
      popup: ".import-dialog", focus: ".import-name",
      open: () => drop(session, file).then(() => shown(".import-dialog .import-built-for")),
    },
    "an archive's bundles": {
      popup: ".import-dialog", focus: ".import-entry-list input:checked",
      open: () => drop(session, archive).then(() => shown(".import-dialog .import-entries")),
    },
    "a one-click link": {
      popup: ".link-dialog", focus: ".link-name",
      open: () => {
        const handed = world.startAgain(link);
        assert.equal(handed.status, 0, handed.stderr);
        return shown(".link-dialog");
      },
    },
    "a message": {
      popup: ".message-popup-overlay.message", focus: ".message-popup-overlay.message .message-popup-close", closers: ["×", "the dimmed page"],
      open: () => session.executeAsync(
        "(await import('./messages.js')).showError('Error: a message that stays')"),
    },
  };
}

test("×, Cancel and the dimmed page close every popup and change nothing", async (t) => {
  const world = await openedWorld();
  t.after(() => world.close());
  const { session } = world;
  const before = snapshot(world);
  for (const [name, popup] of Object.entries(popupsOf(world))) {
    for (const closer of popup.closers ?? Object.keys(CLOSERS)) {
      const what = `${name}, closed by ${closer}`;
      await popup.open();
      await waitFor(() => session.visible(popup.popup), { what: `${name} to open` });
      assert.equal(await session.execute("return document.activeElement === document.querySelector(arguments[0])",
        popup.focus), true, `${what}: the focus starts on ${popup.focus}`);
      if (closer === "×") await expectNoSeriousA11yViolations(session, name);
      // A click inside the popup is no click on the dimmed page.
      await session.click(`${popup.popup} :is(h2, .confirm-question, .message-text)`);
      assert.equal(await session.visible(popup.popup), true, `${what}: a click inside keeps it`);

      await CLOSERS[closer](session, popup.popup);
      await waitFor(async () => !(await session.visible(popup.popup)), { what: `${what}: the popup to close` });
      if (popup.opener) {
        assert.equal(await session.execute("return document.activeElement === document.querySelector(arguments[0])",
          popup.opener), true, `${what}: the focus is back on ${popup.opener}`);
      }
      // A staged file is discarded just after its popup closed.
      await waitFor(() => isDeepStrictEqual(snapshot(world), before), { what: "the discard" }).catch(() => {});
      assert.deepEqual(snapshot(world), before, `${what}: nothing changed`);
    }
  }
});
