// SPDX-License-Identifier: MIT
import { test } from "node:test";
import assert from "node:assert/strict";
import { MessageQueue } from "../../ui/message_queue.js";

// A clock that moves only when told, so a test says exactly when time passes.
class FakeTimers {
  now = 0;
  #due = new Map();
  #next = 1;

  setTimeout(run, ms) {
    const id = this.#next++;
    this.#due.set(id, { at: this.now + ms, run });
    return id;
  }

  clearTimeout(id) {
    this.#due.delete(id);
  }

  advance(ms) {
    const until = this.now + ms;
    for (;;) {
      const [id, timer] = [...this.#due].sort(([, a], [, b]) => a.at - b.at)[0] ?? [];
      if (!timer || timer.at > until) break;
      this.#due.delete(id);
      this.now = timer.at;
      timer.run();
    }
    this.now = until;
  }
}

function queue() {
  const timers = new FakeTimers();
  const shown = new MessageQueue(() => {}, { timers, duration: 5000 });
  const text = () => shown.shown?.text ?? null;
  return { timers, shown, text };
}

test("a message pushed 1 s after another keeps its own full time", () => {
  const { timers, shown, text } = queue();
  shown.push("first");
  timers.advance(1000);
  shown.push("second");
  timers.advance(4500);
  assert.equal(text(), "second", "the first message's timer does not hide the second");
  timers.advance(500);
  assert.equal(text(), null);
});

test("an error stays until dismissed and what came after it waits its turn", () => {
  const { timers, shown, text } = queue();
  shown.push("Restoring...");
  shown.push("Error: disk full", { error: true });
  shown.push("second error", { error: true });
  shown.push("passing one");
  shown.push("newer passing one");
  timers.advance(60_000);
  assert.equal(text(), "Error: disk full");
  shown.dismiss();
  assert.equal(text(), "second error");
  timers.advance(60_000);
  shown.dismiss();
  assert.equal(text(), "newer passing one", "a newer passing message replaces a waiting one");
  timers.advance(4999);
  assert.equal(text(), "newer passing one");
  timers.advance(1);
  assert.equal(text(), null);
});

test("dismissing a passing message cancels its timer", () => {
  const { timers, shown, text } = queue();
  shown.push("first");
  shown.dismiss();
  timers.advance(3000);
  shown.push("second");
  timers.advance(2500);
  assert.equal(text(), "second", "the dismissed message's timer is gone");
});
