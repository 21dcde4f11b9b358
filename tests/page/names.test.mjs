// SPDX-License-Identifier: MIT
import { test } from "node:test";
import assert from "node:assert/strict";
import { freeCollectionName, nameFromFile } from "../../ui/names.js";

test("nameFromFile strips only the extensions of bundles and archives", () => {
  const cases = [
    ["/home/me/Gold Boots.tar.gz", "Gold Boots"],
    ["/home/me/Boots v1.2.ZIP", "Boots v1.2"],
    ["/x/kit.bundle", "kit"],
    ["/x/pack.tar.zst", "pack"],
    ["/x/.bundle", ".bundle"],
    ["/x/notes.txt", "notes.txt"],
  ];
  for (const [path, name] of cases) assert.equal(nameFromFile(path), name, path);
});

test("freeCollectionName avoids listed names and the reserved Restore", () => {
  const cases = [
    ["Gold", [], "Gold"],
    ["Gold", ["Gold"], "Gold 2"],
    ["gold", ["Gold", "GOLD 2"], "gold 3"],
    ["restore", [], "restore 2"],
    ["Restore 2", [], "Restore 2"],
  ];
  for (const [name, taken, free] of cases) assert.equal(freeCollectionName(name, taken), free, name);
});
