// SPDX-License-Identifier: MIT
// The message popup's 5-second hides: every message schedules its own, none cancels another.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { openWorld } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const MESSAGE = ".message-popup-overlay.message .message-text";
const SLACK = 600; // ms either side of a due hide: timers, the recorder and a loaded machine

// When each message text appeared and when the popup was hidden, from the recorded changes.
function timeline(changes) {
  const shown = new Map();
  let hidden = null;
  for (const change of changes) {
    if (change.message === null) {
      if (shown.size > 0 && hidden === null) hidden = change.t;
    } else if (!shown.has(change.message)) {
      shown.set(change.message, change.t);
    }
  }
  return { shown, hidden };
}

async function restore(session, { byScript = false } = {}) {
  if (byScript) {
    // The open popup's dimmed area takes a person's clicks; the page's own handlers still run.
    await session.execute("document.querySelector('.btn-restore').click()");
    await session.execute("document.querySelector('.restore-confirm .confirm-accept').click()");
  } else {
    await session.click(".btn-restore");
    await session.click(".restore-confirm .confirm-accept");
  }
}

test("a quick result after 'Restoring original bundle...' hides with the first message's timer", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await session.record({ message: MESSAGE });
  await restore(session);
  await waitFor(async () => timeline(await session.recorded()).hidden !== null, { timeout: 8000, what: "the hide" });
  const { shown, hidden } = timeline(await session.recorded());
  const first = shown.get("Restoring original bundle...");
  assert.ok(shown.has("Successfully restored original bundle"));
  assert.ok(Math.abs(hidden - first - 5000) < SLACK, `hidden ${hidden - first} ms after the first message`);
});

test("a message shown 2 s after another closes when the other's 5 s are over", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await session.record({ message: MESSAGE });
  await restore(session);
  await session.waitForText(MESSAGE, "Successfully restored original bundle");
  await sleep(2000);
  await session.execute("window.__torvaneChanges.push({ t: performance.now(), message: 'second' })");
  await restore(session, { byScript: true });
  await waitFor(async () => timeline(await session.recorded()).hidden !== null, { timeout: 8000, what: "the hide" });
  const changes = await session.recorded();
  const { hidden } = timeline(changes);
  const firstShown = changes.find((change) => change.message === "Restoring original bundle...").t;
  const secondShown = changes.find((change) => change.message === "second").t;
  assert.ok(Math.abs(hidden - firstShown - 5000) < SLACK, `hidden ${hidden - firstShown} ms after the first`);
  assert.ok(Math.abs(hidden - secondShown - 3000) < SLACK, `hidden ${hidden - secondShown} ms after the second`);
  // The second message's own hide comes later and finds the popup already closed.
  await sleep(3000);
  assert.equal(await session.visible(".message-popup-overlay.message"), false);
});

test("× and the dimmed area close the popup at once; a click inside it does not", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await restore(session);
  await session.waitForText(MESSAGE, "Successfully restored original bundle");
  await session.click(".message-popup-overlay.message .message-text");
  assert.equal(await session.visible(".message-popup-overlay.message"), true);
  await session.click(".message-popup-overlay.message .message-popup-close");
  assert.equal(await session.visible(".message-popup-overlay.message"), false);

  await restore(session);
  await session.waitForText(MESSAGE, "Successfully restored original bundle");
  // The dimmed area ignores the first 300 ms, which the second click of a double click takes.
  await sleep(300);
  const overlay = await session.find(".message-popup-overlay.message");
  await session.request("POST", "/actions", {
    actions: [{
      type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": overlay }, x: -400, y: -300 },
        { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
      ],
    }],
  });
  assert.equal(await session.visible(".message-popup-overlay.message"), false);
});
