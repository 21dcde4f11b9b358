// SPDX-License-Identifier: MIT
// The update banner, fed by the real update check against a local gist page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { openWorld } from "./lib/world.mjs";
import { gistPage, serve, UPDATE_PORT } from "./lib/servers.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const published = (version) => ({
  latest_version: version,
  download_url: `http://127.0.0.1:${UPDATE_PORT}/download`,
  release_notes: "Faster boots",
  published_date: "2026-01-02",
});

// The header's green (#157c3b) while an update is offered.
const GREEN = /rgb\(21, 124, 59\)/;

const headerBackground = (session) =>
  session.execute("return getComputedStyle(document.querySelector('.panel-header')).backgroundImage");

test("a newer published version shows the banner; Dismiss removes it", async (t) => {
  await serve(t, UPDATE_PORT, gistPage(published("9.0.0")));
  const world = await openWorld(t);
  const { session } = world;
  await waitFor(() => session.visible(".title-update-actions"), { what: "the update banner" });
  assert.equal(await session.execute("return document.querySelector('.panel-header').classList.contains('has-update')"), true);
  assert.match(await headerBackground(session), GREEN);
  assert.equal(await session.text(".btn-update-download"), "Download Update");
  assert.doesNotMatch(await session.text(".panel-header"), /9\.0\.0|Faster boots/, "no version, no notes");
  await expectNoSeriousA11yViolations(session, "the update banner");

  await session.click(".btn-update-download");
  await waitFor(() => world.openedAddresses().length > 0, { what: "the download page to be opened" });
  assert.deepEqual(world.openedAddresses(), [`http://127.0.0.1:${UPDATE_PORT}/download`]);

  await session.click(".text-update-dismiss");
  assert.equal(await session.visible(".title-update-actions"), false);
  assert.doesNotMatch(await headerBackground(session), GREEN);
});

test("the same version shows no banner", async (t) => {
  const requests = await serve(t, UPDATE_PORT, gistPage(published("2.0.1")));
  const world = await openWorld(t);
  await waitFor(() => requests.length > 0, { what: "the update check" });
  await sleep(1000);
  assert.equal(await world.session.visible(".title-update-actions"), false);
});

test("closing the window while the update check still waits ends the program at once", async (t) => {
  const requests = await serve(t, UPDATE_PORT, () => {}); // never answers
  const world = await openWorld(t);
  await waitFor(() => requests.length > 0, { what: "the update check to be under way" });
  await world.session.request("DELETE", "/window").catch(() => {});
  await waitFor(() => !world.running(), { timeout: 3000, what: "the program to end" });
});
