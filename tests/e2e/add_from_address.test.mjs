// SPDX-License-Identifier: MIT
// Adding a collection from a web address: pasted on the window, and offered by a one-click
// link that a second start of the program hands to the window already open.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { unityBundle } from "./lib/unity_bundle.mjs";
import { DOWNLOAD_PORT, bundleBytes, serve, slowFile } from "./lib/servers.mjs";
import { BUNDLE, DEFAULT_COLLECTIONS, ORIGINAL, PNG, openWorld } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

// The window lists the user's own store, where additions go, only when no store lies beside
// the program.
const EMPTY = { store: "none", ready: ".empty-store:not([hidden])" };

// Past the download's lower bound of a megabyte.
const BOOTS = unityBundle(`web boots ${"x".repeat(1_100_000)}`);

// A loopback server on a port of the system's choice, closed after the test.
async function serveFiles(t, files) {
  const server = createServer((request, response) => {
    const body = files[request.url];
    if (!body) {
      response.writeHead(404).end("not here");
      return;
    }
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

function userStore(world) {
  return join(world.home, ".local", "share", "torvane", "Collections");
}

function paste(session, text) {
  return session.execute(`const data = new DataTransfer();
    data.setData("text/plain", arguments[0]);
    document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));`, text);
}

test("a web address pasted on the window is added and its card selected", async (t) => {
  const world = await openWorld(t, EMPTY);
  const { session } = world;
  const site = await serveFiles(t, { "/packs/Web%20Boots.bundle": BOOTS });

  // Spaces as a player copies them from a page: sent encoded, not refused.
  await paste(session, `${site}/packs/Web Boots.bundle`);
  await waitFor(() => session.visible(".add-source-dialog"), { what: "the Add Collection popup" });
  assert.equal(await session.execute("return document.querySelector('.add-source-url').value"),
    `${site}/packs/Web Boots.bundle`);
  await expectNoSeriousA11yViolations(session, "the Add Collection popup");

  await session.click(".add-source-dialog .confirm-accept");
  await session.waitForText(".boot-card.selected .boot-name", "Web Boots");
  assert.deepEqual(readFileSync(join(userStore(world), "Web Boots", BUNDLE)), BOOTS);
  assert.equal(world.gameBundle(), ORIGINAL);

  // A missing file ends in the download's own text, and nothing is added.
  await session.click(".btn-add-collection");
  await waitFor(() => session.visible(".add-source-dialog"), { what: "the popup again" });
  await session.execute(`const input = document.querySelector('.add-source-url');
    input.value = arguments[0]; input.dispatchEvent(new Event('input'));`, `${site}/gone.bundle`);
  await session.click(".add-source-dialog .confirm-accept");
  await session.waitForText(".message-text", "Error: Download failed with status: 404 Not Found");
  assert.equal(existsSync(join(userStore(world), "gone")), false);

  // An error stays until the player closes it.
  await session.click(".message-popup-overlay.message .message-popup-close");
  await waitFor(async () => !(await session.visible(".message-text")), { what: "the message to close" });

  // An address the program refuses keeps the popup open with the reason beside the field.
  await session.click(".btn-add-collection");
  await waitFor(() => session.visible(".add-source-dialog"), { what: "the popup a third time" });
  for (const [address, reason] of [
    [`http://player@127.0.0.1/boots.bundle`, "An address with a user name cannot be used"],
    ["ftp://127.0.0.1/boots.bundle", "Only web addresses (http or https) can be added"],
  ]) {
    await session.execute(`const input = document.querySelector('.add-source-url');
      input.value = arguments[0]; input.dispatchEvent(new Event('input'));`, address);
    await session.click(".add-source-dialog .confirm-accept");
    await session.waitForText(".add-source-error", reason);
    assert.equal(await session.visible(".add-source-dialog"), true);
  }
});

test("a link opened by a second start shows in the running window before anything is fetched", async (t) => {
  const world = await openWorld(t, EMPTY);
  const { session } = world;
  const requests = [];
  const site = await serveFiles(t, new Proxy({ "/pack.bundle": BOOTS }, {
    get: (files, path) => {
      requests.push(path);
      return files[path];
    },
  }));
  const url = `${site}/pack.bundle`;

  const handed = world.startAgain(`torvane://add?url=${encodeURIComponent(url)}&name=Link%20Boots`);
  assert.equal(handed.status, 0, handed.stderr);
  await waitFor(() => session.visible(".link-dialog"), { what: "the link popup" });
  assert.equal(await session.text("#link-dialog-title"), "Add Collection from a Link");
  assert.equal(await session.text(".link-host"), "From 127.0.0.1");
  assert.equal(await session.text(".link-checksum"), "No checksum given");
  assert.equal(await session.execute("return document.querySelector('.link-name').value"), "Link Boots");
  assert.deepEqual(requests, []);
  await expectNoSeriousA11yViolations(session, "the link popup");

  await session.click(".link-dialog .confirm-accept");
  await session.waitForText(".boot-card.selected .boot-name", "Link Boots");
  assert.deepEqual(readFileSync(join(userStore(world), "Link Boots", BUNDLE)), BOOTS);

  // An internationalised host shows in the form it is fetched in, so a look-alike cannot pass.
  const sum = "ab".repeat(32);
  const again = world.startAgain(
    `torvane://add?url=${encodeURIComponent("https://bücher.example/Gold Boots.zip")}&sha256=${sum}`);
  assert.equal(again.status, 0, again.stderr);
  await session.waitForText(".link-host", "From xn--bcher-kva.example");
  assert.equal(await session.text(".link-checksum"), "Will be checked against its SHA-256");
  assert.equal(await session.execute("return document.querySelector('.link-name').value"), "");
  await session.click(".link-dialog .confirm-cancel");
  await waitFor(async () => !(await session.visible(".link-dialog")), { what: "the popup to close" });
});

test("a link that cannot be used is refused with its reason", async (t) => {
  const world = await openWorld(t, EMPTY);
  const { session } = world;
  const start = "torvane://add?url=https%3A%2F%2Fexample.org%2F";
  const cases = [
    ["torvane://add?url=file%3A%2F%2F%2Fetc%2Fpasswd",
      "This link cannot be used: the address is not a web address (http or https)"],
    ["torvane://add?url=https%3A%2F%2Ftrusted.example%40evil.example%2Fa",
      "An address with a user name cannot be used"],
    // Refused whole rather than cut, which could drop its checksum and fetch the rest.
    [start + "a".repeat(64 * 1024 + 1 - start.length), "This link cannot be used: it is too long"],
  ];
  // Each is an error, which stays until the player closes it; the next link waits for that.
  for (const [link, text] of cases) {
    const handed = world.startAgain(link);
    assert.equal(handed.status, 0, handed.stderr);
    await session.waitForText(".message-text", text, { timeout: 15000 });
    await session.click(".message-popup-overlay.message .message-popup-close");
    await waitFor(async () => !(await session.visible(".message-text")), { what: "the message to close" });
  }
  assert.equal(await session.visible(".link-dialog"), false);
});

test("a link that comes during an install waits until the install and its message are done", async (t) => {
  const HOSTED = "Hosted Boots"; // the test build's hosted table names it
  await serve(t, DOWNLOAD_PORT, slowFile(bundleBytes(3_000_000), { chunks: 12, pause: 150 }));
  const world = await openWorld(t, { collections: [...DEFAULT_COLLECTIONS, { name: HOSTED, preview: PNG }],
    selected: HOSTED });
  const { session } = world;

  await session.click(".btn-install");
  await waitFor(() => session.visible(".download-progress-overlay"), { what: "the install's overlay" });
  const handed = world.startAgain(`torvane://add?url=${encodeURIComponent("https://packs.example/a.zip")}`);
  assert.equal(handed.status, 0, handed.stderr);
  await session.waitForText(".message-text", `Successfully downloaded and installed collection: ${HOSTED}`,
    { timeout: 30000 });
  assert.equal(await session.visible(".link-dialog"), false);

  await waitFor(() => session.visible(".link-dialog"), { what: "the link popup after the message", timeout: 15000 });
  assert.equal(await session.text(".link-host"), "From packs.example");
  await session.click(".link-dialog .confirm-cancel");
  await waitFor(async () => !(await session.visible(".link-dialog")), { what: "the popup to close" });
});
