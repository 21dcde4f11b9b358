// SPDX-License-Identifier: MIT
// The name a collection file suggests, before the user edits it.

const EXTENSIONS = [".bundle", ".zip", ".7z", ".rar", ".tar", ".gz", ".xz", ".zst", ".tgz", ".txz", ".tzst"];

// The file's name without the extensions of bundles and archives: "Gold Boots.tar.gz" gives
// "Gold Boots", "Boots v1.2.zip" keeps "Boots v1.2".
export function nameFromFile(path) {
  let name = path.split("/").pop();
  for (let stripped = true; stripped; ) {
    stripped = false;
    for (const extension of EXTENSIONS) {
      if (name.length > extension.length && name.toLowerCase().endsWith(extension)) {
        name = name.slice(0, -extension.length);
        stripped = true;
        break;
      }
    }
  }
  return name;
}

// `name`, or "name 2", "name 3", … when a listed collection (or the reserved "Restore")
// has it already, so that adding the same file twice asks for no name.
export function freeCollectionName(name, taken) {
  const used = new Set([...taken, "restore"].map((n) => n.toLowerCase()));
  if (!used.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} ${n}`;
    if (!used.has(candidate.toLowerCase())) return candidate;
  }
}
