// SPDX-License-Identifier: MIT
import { test } from "node:test";
import assert from "node:assert/strict";
import { shortenInstallPath, toPreviewUrl } from "../../ui/paths.js";

test("shortenInstallPath", async (t) => {
  const cases = [
    ["Windows asset folder becomes the game folder",
     "C:\\Games\\Football Manager 26\\fm_Data\\StreamingAssets\\aa\\StandaloneWindows64",
     "C:\\Games\\Football Manager 26"],
    ["fm_Data is matched without regard to case", "D:\\FM\\FM_DATA\\x", "D:\\FM"],
    ["the first fm_Data cuts", "E:\\a\\fm_data\\b\\fm_Data\\c", "E:\\a"],
    ["StandaloneWindows64 alone is cut", "D:\\Lib\\standalonewindows64\\more", "D:\\Lib"],
    ["cut up to the last game folder, letters kept as written",
     "F:\\football manager 26\\Mods\\FOOTBALL MANAGER 26\\extra",
     "F:\\football manager 26\\Mods\\FOOTBALL MANAGER 26"],
    ["the game folder needs a character before it",
     "\\Football Manager 26\\x", "\\Football Manager 26\\x"],
    ["a game folder name that merely starts the same still matches",
     "C:\\S\\Football Manager 260\\y", "C:\\S\\Football Manager 26"],
    ["a macOS asset folder passes unchanged",
     "/Users/me/Library/Application Support/Steam/steamapps/common/Football Manager 26/fm.app/Contents/Resources/Data/StreamingAssets/aa/StandaloneOSX",
     "/Users/me/Library/Application Support/Steam/steamapps/common/Football Manager 26/fm.app/Contents/Resources/Data/StreamingAssets/aa/StandaloneOSX"],
    ["forward slashes never count as separators", "C:/Games/fm_Data/x", "C:/Games/fm_Data/x"],
    ["an empty path stays empty", "", ""],
    ["non-ASCII letters survive", "C:\\Spiele\\Fußball\\fm_Data", "C:\\Spiele\\Fußball"],
  ];
  for (const [name, path, shown] of cases) {
    await t.test(name, () => assert.equal(shortenInstallPath(path), shown));
  }
});

test("toPreviewUrl", async (t) => {
  const asset = (path) => `asset://localhost/${encodeURIComponent(path)}`;
  const failing = () => {
    throw new Error("no converter");
  };
  const cases = [
    ["an empty path requests nothing", "", asset, ""],
    ["a missing path requests nothing", null, asset, ""],
    ["the shell converts for its asset protocol", "/store/Collections/Gold/preview.png", asset,
     "asset://localhost/%2Fstore%2FCollections%2FGold%2Fpreview.png"],
    ["a failed conversion falls back to a file address", "/store/Gold/preview.png", failing,
     "file:///store/Gold/preview.png"],
    ["the fallback turns every backslash into a slash", "C:\\Store\\Gold\\preview.png", failing,
     "file://C:/Store/Gold/preview.png"],
  ];
  for (const [name, path, convert, url] of cases) {
    await t.test(name, () => assert.equal(toPreviewUrl(path, convert), url));
  }
});
