// SPDX-License-Identifier: MIT
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { collectionNameProblem, freeCollectionName, nameFromFile } from "../../ui/names.js";

test("nameFromFile strips only the extensions of bundles and archives", () => {
  const cases = [
    ["/home/me/Gold Boots.tar.gz", "Gold Boots"],
    ["/home/me/Boots v1.2.ZIP", "Boots v1.2"],
    ["/x/kit.bundle", "kit"],
    ["/x/Kit v2.UNITY3D", "Kit v2"],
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

// The program's import tests run the same table.
test("collectionNameProblem agrees with the program's name rules", () => {
  const rules = JSON.parse(readFileSync(new URL("../name-rules.json", import.meta.url), "utf8"));
  for (const { name, error } of rules) assert.equal(collectionNameProblem(name), error, JSON.stringify(name));
});
