// SPDX-License-Identifier: MIT
// The view stays on the app's own page: a web address goes to the desktop's browser, a file
// from the store is never shown as a page, and only the app page reaches the commands.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { openWorld } from "./lib/world.mjs";
import { DOWNLOAD_PORT, serve } from "./lib/servers.mjs";
import { waitFor } from "./lib/webdriver.mjs";

// A page that, wherever it runs with the bridge, saves a selection of its own.
const HOSTILE = `<!DOCTYPE html><html><body><script>
  window.webkit.messageHandlers.torvane.postMessage(
    JSON.stringify({ invoke: "save_selected_collection", args: { collection: "Hacked" } }));
</script></body></html>`;

const pageAddress = (session) => session.request("GET", "/url");

async function stillTheAppPage(world) {
  assert.equal(await pageAddress(world.session), "torvane://app/index.html");
  assert.equal(await world.session.executeAsync(`
    const bridge = await import("./bridge.js");
    return bridge.invoke("get_current_version");`), "2.0.1");
  assert.notEqual(world.setting("selected_collection.txt"), "Hacked");
}

test("a web address goes to the desktop's browser and never into the view", async (t) => {
  const requests = await serve(t, DOWNLOAD_PORT, (request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(HOSTILE);
  });
  const world = await openWorld(t);
  const address = `http://127.0.0.1:${DOWNLOAD_PORT}/hostile.html`;
  await world.session.execute("location.href = arguments[0]", address);
  await waitFor(() => world.openedAddresses().includes(address), { what: "the browser to be asked" });
  await sleep(500);
  assert.deepEqual(requests, [], "the view loaded nothing from the server");
  await stillTheAppPage(world);
});

test("an HTML file in the store is neither shown as a page nor served as a picture", async (t) => {
  const world = await openWorld(t);
  const hostile = join(world.store, "Gold Rush", "hostile.html");
  writeFileSync(hostile, HOSTILE);
  const address = `asset://localhost/${encodeURIComponent(hostile)}`;

  const loads = await world.session.executeAsync(`
    const load = (src) => new Promise((resolve) => {
      const picture = new Image();
      picture.onload = () => resolve("loaded");
      picture.onerror = () => resolve("refused");
      picture.src = src;
    });
    return [await load(arguments[0]), await load(arguments[1])];`,
  address, `asset://localhost/${encodeURIComponent(join(world.store, "Gold Rush", "preview.png"))}`);
  assert.deepEqual(loads, ["refused", "loaded"]);

  await world.session.execute("location.href = arguments[0]", address);
  await sleep(1000);
  assert.deepEqual(world.openedAddresses(), [], "only web addresses go to the browser");
  await stillTheAppPage(world);
});

test("a message nested far too deep is refused and the window lives on", async (t) => {
  const world = await openWorld(t);
  const answers = await world.session.executeAsync(`
    const post = (levels) => window.webkit.messageHandlers.torvane.postMessage(
      '{"invoke":"get_current_version","args":{"deep":' + "[".repeat(levels) + "]".repeat(levels) + "}}");
    return [JSON.parse(await post(100000)), JSON.parse(await post(10))];`);
  assert.deepEqual(answers, [
    { error: { kind: "other", message: "invalid args: the message is nested deeper than 64 levels" } },
    { ok: "2.0.1" },
  ]);
  assert.ok(world.running());
});
