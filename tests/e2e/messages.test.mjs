// SPDX-License-Identifier: MIT
// The message queue in the real window. Its timers run on a clock the test moves, so no check
// depends on how fast the machine is.
import assert from "node:assert/strict";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { openWorld } from "./lib/world.mjs";

const POPUP = ".message-popup-overlay.message";
const MESSAGE = `${POPUP} .message-text`;

// Puts a clock of the test's own under the page's message timers; `advance(session, ms)`
// moves it and runs what came due.
function fakeClock(session) {
  return session.executeAsync(`
    const { timers } = await import("./messages.js");
    const due = new Map();
    let now = 0, next = 1;
    timers.setTimeout = (run, ms) => { due.set(next, { at: now + ms, run }); return next++; };
    timers.clearTimeout = (id) => due.delete(id);
    window.__advanceMessageClock = (ms) => {
      now += ms;
      for (const [id, timer] of [...due].sort(([, a], [, b]) => a.at - b.at)) {
        if (timer.at > now) continue;
        due.delete(id);
        timer.run();
      }
    };`);
}

const advance = (session, ms) => session.execute("window.__advanceMessageClock(arguments[0])", ms);

function show(session, text, { error = false } = {}) {
  return session.executeAsync(`
    const messages = await import("./messages.js");
    if (arguments[1]) messages.showError(arguments[0]); else messages.showMessage(arguments[0]);`,
  text, error);
}

const role = (session) => session.execute("return document.querySelector(arguments[0]).getAttribute('role')", MESSAGE);

test("a message shown 1 s after another stays its own full time", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await fakeClock(session);
  await session.click(".btn-restore");
  await session.click(".restore-confirm .confirm-accept");
  await session.waitForText(MESSAGE, "Successfully restored original bundle");

  await advance(session, 1000);
  await show(session, "Second message");
  await session.waitForText(MESSAGE, "Second message");
  assert.equal(await role(session), "status");
  // The first message's 5 s are over; the second has 500 ms to go.
  await advance(session, 4500);
  assert.equal(await session.visible(POPUP), true);
  assert.equal(await session.text(MESSAGE), "Second message");
  await advance(session, 500);
  assert.equal(await session.visible(POPUP), false);
});

test("an error stays until it is closed, and the message after it then gets its time", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await fakeClock(session);
  await show(session, "Error: something broke", { error: true });
  await show(session, "Afterwards");
  await advance(session, 60_000);
  assert.equal(await session.text(MESSAGE), "Error: something broke");
  assert.equal(await role(session), "alert");
  await expectNoSeriousA11yViolations(session, "an error message");

  await session.click(`${POPUP} .message-popup-close`);
  await session.waitForText(MESSAGE, "Afterwards");
  assert.equal(await role(session), "status");
  await advance(session, 5000);
  assert.equal(await session.visible(POPUP), false);
});
