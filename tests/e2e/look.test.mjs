// SPDX-License-Identifier: MIT
// Layouts by window width, preview pictures, and what the asset scheme refuses.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { expectNoSeriousA11yViolations } from "./lib/a11y.mjs";
import { DEFAULT_COLLECTIONS, openWorld, PNG, World } from "./lib/world.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const columns = (session) => session.execute(
  "return getComputedStyle(document.querySelector('.boots-grid')).gridTemplateColumns.split(' ').length");

// How the page fills the window: the footer's bottom edge against the window's, the gap
// between the grid and the footer, and how far the page is wider than the window.
const LAYOUT = `
  const footer = document.querySelector('.footer').getBoundingClientRect();
  const grid = document.querySelector('.boots-grid').getBoundingClientRect();
  return { belowFooter: innerHeight - footer.bottom, gridToFooter: footer.top - grid.bottom,
           overflow: document.documentElement.scrollWidth - innerWidth };`;

test("two grid columns from 1200 px, one below; the narrow layout up to 768 px", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  assert.equal(await columns(session), 1);

  await session.setWindowSize(1280, 900);
  assert.equal(await session.execute("return innerWidth"), 1280);
  assert.equal(await columns(session), 2);
  const [left, right] = await session.execute(
    "return [...document.querySelectorAll('.boot-card')].map((e) => e.getBoundingClientRect().width)");
  assert.ok(Math.abs(left - right) < 1, "the two columns are equal");

  await session.setWindowSize(1199, 900);
  assert.equal(await columns(session), 1);

  await session.setWindowSize(768, 900);
  const narrow = await session.execute(`
    const footer = getComputedStyle(document.querySelector('.footer'));
    return { direction: footer.flexDirection,
             gap: getComputedStyle(document.querySelector('.boots-grid')).rowGap };`);
  assert.equal(narrow.direction, "column");
  assert.equal(narrow.gap, "8px");
  await expectNoSeriousA11yViolations(session, "the narrow layout");

  await session.setWindowSize(769, 900);
  assert.equal(await session.execute("return getComputedStyle(document.querySelector('.footer')).flexDirection"), "row");
});

// The parts of folder names in the text of `css` that a line break cuts in two. A break
// after a hyphen is one any text may take, so hyphens end a part too.
const CUT_NAMES = `
  const cut = [];
  const walker = document.createTreeWalker(document.querySelector(arguments[0]), NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode()); ) {
    for (const name of node.data.matchAll(/[^\\s\\/\\\\-]+/g)) {
      const range = document.createRange();
      range.setStart(node, name.index);
      range.setEnd(node, name.index + name[0].length);
      // A part that starts a line also gets an empty box at the end of the line before.
      const boxes = [...range.getClientRects()].filter((box) => box.width > 0);
      if (boxes.length > 1) cut.push(name[0]);
    }
  }
  return cut;`;

const LONG_PATH = "/home/player/.local/share/Steam/steamapps/common/Football Manager 26/fm_Data/" +
  "StreamingAssets/aa/StandaloneWindows64/art-characters-shared-player_assets_all.bundle";

test("the page fills the window from 720 × 600 to 1920 × 1080; popups fit and break paths between folders", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  for (const [width, height] of [[720, 600], [1920, 1080]]) {
    const size = `${width} × ${height}`;
    await session.setWindowSize(width, height);
    assert.deepEqual(await session.execute("return [innerWidth, innerHeight]"), [width, height]);
    const layout = await session.execute(LAYOUT);
    assert.ok(Math.abs(layout.belowFooter) <= 1, `${size}: ${layout.belowFooter} px below the footer`);
    assert.ok(Math.abs(layout.gridToFooter) <= 1, `${size}: ${layout.gridToFooter} px between grid and footer`);
    assert.equal(layout.overflow, 0, `${size}: nothing wider than the window`);
    await expectNoSeriousA11yViolations(session, `the window at ${size}`);

    await session.execute("window.__torvaneDispatch('files-over', { over: true })");
    assert.equal(await session.visible(".drop-target"), true, `${size}: the drop target shows`);
    await expectNoSeriousA11yViolations(session, `the drop target at ${size}`);
    await session.execute("window.__torvaneDispatch('files-over', { over: false })");
    assert.equal(await session.visible(".drop-target"), false);

    await session.executeAsync("(await import('./messages.js')).showError(arguments[0])", `Error: ${LONG_PATH}`);
    await waitFor(() => session.visible(".message-popup-overlay.message"), { what: "the message" });
    assert.deepEqual(await session.execute(CUT_NAMES, ".message-text"), [], `${size}: no name cut in two`);
    const box = await session.execute(
      "const r = document.querySelector('.message-popup-overlay.message').getBoundingClientRect(); return [r.left, r.right];");
    assert.ok(box[0] >= 0 && box[1] <= width, `${size}: the popup fits across (${box})`);
    await session.click(".message-popup-overlay.message .message-popup-close");
  }
});

test("a preview that loads is shown; one that fails is hidden and its box keeps its size", async (t) => {
  const world = await openWorld(t, {
    collections: [...DEFAULT_COLLECTIONS, { name: "Broken Picture", bundle: "b", preview: "not a png" }],
    ready: ".boot-card img",
  });
  const { session } = world;
  // Every picture has either loaded or failed before the boxes are measured.
  await waitFor(() => session.execute(`
    return [...document.querySelectorAll('.boot-preview img')].every((img) => img.complete);`),
  { what: "the previews to load or fail" });
  const previews = await session.execute(`
    return [...document.querySelectorAll('.boot-card')].map((card) => {
      const img = card.querySelector('.boot-preview img');
      const box = card.querySelector('.boot-preview').getBoundingClientRect();
      return { name: card.querySelector('.boot-name').textContent, drawn: img.getClientRects().length > 0,
               loaded: img.complete && img.naturalWidth > 0, src: img.getAttribute('src'),
               ratio: box.width / box.height };
    });`);
  const byName = Object.fromEntries(previews.map((preview) => [preview.name, preview]));
  assert.equal(byName["Gold Rush"].loaded, true);
  assert.equal(byName["Gold Rush"].drawn, true);
  assert.match(byName["Gold Rush"].src, /^asset:\/\/localhost\/%2F/);
  assert.equal(byName["Broken Picture"].drawn, false);
  for (const preview of previews) assert.ok(Math.abs(preview.ratio - 2256 / 540) < 0.05, `${preview.name}: ${preview.ratio}`);
});

test("the asset scheme serves pictures inside the store and nothing outside it", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  copyFileSync(join(world.store, "Gold Rush", "preview.png"), join(world.root, "outside.png"));
  symlinkSync(join(world.root, "outside.png"), join(world.store, "Gold Rush", "link.png"));
  writeFileSync(join(world.store, "Gold Rush", "second.png"), PNG);
  const load = (path) => session.executeAsync(`
    const image = new Image();
    const loaded = new Promise((resolve) => { image.onload = () => resolve(true); image.onerror = () => resolve(false); });
    image.src = "asset://localhost/" + encodeURIComponent(arguments[0]);
    return loaded;`, path);
  assert.equal(await load(join(world.store, "Gold Rush", "second.png")), true);
  assert.equal(await load(join(world.root, "outside.png")), false);
  assert.equal(await load(`${world.store}/../outside.png`), false);
  assert.equal(await load(join(world.store, "Gold Rush", "link.png")), false);
  assert.equal(await load("/etc/passwd"), false);
});

test("a full grid squeezes neither the header nor the toolbar", async (t) => {
  const many = Array.from({ length: 30 }, (_, i) => ({ name: `Collection ${i}`, bundle: "b", preview: PNG }));
  const world = await openWorld(t, { collections: many });
  const spacing = await world.session.execute(`
    const bar = document.querySelector('.toolbar').getBoundingClientRect();
    const icon = document.querySelector('.toolbar-icon-button').getBoundingClientRect();
    const header = document.querySelector('.panel-header');
    return { above: icon.top - bar.top, below: bar.bottom - icon.bottom,
             header: header.getBoundingClientRect().height, headerContent: header.scrollHeight };`);
  assert.ok(spacing.above >= 6 && spacing.below >= 6, `icon ${spacing.above} px / ${spacing.below} px from the edges`);
  assert.ok(spacing.header >= spacing.headerContent, `header ${spacing.header} of ${spacing.headerContent} px`);
});

test("in the narrow layout a short grid keeps the footer right under it", async (t) => {
  const world = await openWorld(t);
  await world.session.setWindowSize(700, 1000);
  const band = await world.session.execute(`
    return document.querySelector('.footer').getBoundingClientRect().top -
           document.querySelector('.left-panel').getBoundingClientRect().bottom;`);
  assert.ok(Math.abs(band) <= 1, `${band} px between the grid and the footer`);
});

test("a desktop that asks for less motion gets popups and cards without fades, slides or transitions", async (t) => {
  const world = new World();
  t.after(() => world.close());
  // WebKitGTK answers prefers-reduced-motion from GTK's animation setting.
  mkdirSync(join(world.home, ".config", "gtk-3.0"), { recursive: true });
  writeFileSync(join(world.home, ".config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  const session = await world.open();
  assert.equal(await session.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);

  await session.click(".boot-card");
  await session.click(".btn-restore");
  const motion = await session.execute(`
    const style = (css) => getComputedStyle(document.querySelector(css));
    return { running: document.getAnimations().length,
             transitions: ['.boot-card', '.boot-name', '.download-progress-bar']
               .map((css) => style(css).transitionDuration).filter((duration) => duration !== '0s') };`);
  assert.deepEqual(motion, { running: 0, transitions: [] });
});

// axe leaves text on a gradient undecided, so the banners' texts are measured here: the
// gradient's colour under each end of the text, laid over the white page, against the text.
const GRADIENT_CONTRASTS = `
  const channels = (css) => css.match(/[\\d.]+/g).map(Number);
  const rgba = (css) => { const [r, g, b, a = 1] = channels(css); return { rgb: [r, g, b], a }; };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (x, y) => { const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p); return (hi + 0.05) / (lo + 0.05); };
  const over = (top, under) => top.rgb.map((v, i) => v * top.a + under[i] * (1 - top.a));
  return arguments[0].map((css) => {
    const element = document.querySelector(css);
    let painted = element;
    while (getComputedStyle(painted).backgroundImage === 'none') painted = painted.parentElement;
    const [from, to] = getComputedStyle(painted).backgroundImage.match(/rgba?\\([^)]*\\)/g).map(rgba);
    const box = painted.getBoundingClientRect();
    const text = element.getBoundingClientRect();
    const opacity = Number(getComputedStyle(element).opacity);
    const worst = Math.min(...[text.left, text.right].map((x) => {
      const t = (x - box.left) / box.width;
      // Gradients mix premultiplied colours: a transparent end fades the other one out.
      const a = from.a * (1 - t) + to.a * t;
      const rgb = from.rgb.map((v, i) => (a === 0 ? 0 : (v * from.a * (1 - t) + to.rgb[i] * to.a * t) / a));
      const background = over({ rgb, a }, [255, 255, 255]);
      const color = rgba(getComputedStyle(element).color);
      return ratio(over({ rgb: color.rgb, a: color.a * opacity }, background), background);
    }));
    return [css, Math.round(worst * 100) / 100];
  });`;

test("texts on the header's and the banner's gradients read at 4.5:1 in the narrowest window", async (t) => {
  const world = await openWorld(t);
  const { session } = world;
  await session.setWindowSize(500, 700);
  const low = async (texts) =>
    (await session.execute(GRADIENT_CONTRASTS, texts)).filter(([, contrast]) => contrast < 4.5);
  assert.deepEqual(await low([".app-title", ".app-version"]), [], "the plain header");
  // Both banners at once, as an offered update and a replaced collection show them.
  await session.execute(`document.querySelector('.panel-header').classList.add('has-update');
    document.querySelector('.title-update-actions').hidden = false;
    document.querySelector('.replaced-banner-text').textContent = 'A game update replaced Gold Rush.';
    document.querySelector('.replaced-banner').hidden = false;`);
  assert.deepEqual(await low([".app-title", ".app-version", ".text-update-dismiss", ".replaced-banner-text",
    ".text-replaced-dismiss"]), [], "the banners");
});
