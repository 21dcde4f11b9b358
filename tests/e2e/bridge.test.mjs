// SPDX-License-Identifier: MIT
// The bridge as the page sees it: answers, errors with their kind and text, the order of quick commands and the
// answers of task commands, through ui/bridge.js in the real web view.
import assert from "node:assert/strict";
import { test } from "node:test";

import { openWorld } from "./lib/world.mjs";

// Runs `body` with the page's own bridge module as `bridge`; an error comes back as its
// class, kind and text.
function withBridge(session, body, ...args) {
  return session.executeAsync(`
    const bridge = await import("./bridge.js");
    const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({
      error: error instanceof bridge.CommandError ? { kind: error.kind, message: error.message } : String(error),
    }));
    ${body}`, ...args);
}

test("commands answer their result, or their error's kind and exact text", async (t) => {
  const world = await openWorld(t);
  const answers = await withBridge(world.session, `
    return Promise.all([
      settle(bridge.invoke("get_current_version")),
      settle(bridge.invoke("no_such_command", {})),
      settle(bridge.invoke("restore_original", {})),
      settle(bridge.invoke("open_directory", { path: 7 })),
      settle(bridge.invoke("open_url", { url: "file:///etc/passwd" })),
      settle(bridge.invoke("get_current_version", { unused: true })),
    ]);`);
  assert.deepEqual(answers[0], { ok: "2.0.1" });
  const other = (message) => ({ error: { kind: "other", message } });
  assert.deepEqual(answers[1], other("command no_such_command not found"));
  assert.deepEqual(answers[2], other("invalid args `installDirectory` for command `restore_original`: " +
    "command restore_original missing required key installDirectory"));
  assert.equal(answers[3].error.kind, "other");
  assert.match(answers[3].error.message, /^invalid args `path` for command `open_directory`: /);
  assert.deepEqual(answers[4], other("Error opening URL: only web addresses (http or https) can be opened"));
  assert.deepEqual(answers[5], { ok: "2.0.1" });
});

test("quick commands run in the order they were sent", async (t) => {
  const world = await openWorld(t);
  const names = Array.from({ length: 30 }, (_, i) => `Collection ${i}`);
  const answers = await withBridge(world.session, `
    return Promise.all(arguments[0].map((collection) =>
      settle(bridge.invoke("save_selected_collection", { collection }))));`, names);
  assert.ok(answers.every((answer) => answer.ok === null));
  assert.equal(world.setting("selected_collection.txt"), "Collection 29");
});

test("convertFileSrc writes the asset address; listen gives an unlisten function", async (t) => {
  const world = await openWorld(t);
  const result = await withBridge(world.session, `
    const unlisten = await bridge.listen("download-progress", () => {});
    return { address: bridge.convertFileSrc("/a b/ü?#.png"), unlisten: typeof unlisten };`);
  assert.deepEqual(result, { address: "asset://localhost/%2Fa%20b%2F%C3%BC%3F%23.png", unlisten: "function" });
});
