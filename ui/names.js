// SPDX-License-Identifier: MIT
// The name a collection file suggests, before the user edits it.

const EXTENSIONS = [".bundle", ".unity3d", ".zip", ".7z", ".rar", ".tar", ".gz", ".xz", ".zst", ".tgz", ".txz", ".tzst"];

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

const EDGE_SPACE = /^\p{White_Space}|\p{White_Space}$/u;

// C0 and C1 controls, DEL, and the bidirectional embeddings, overrides and isolates.
const HIDDEN_CHARACTERS = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/u;

// Why `name` cannot be a new collection's name, in the program's own words; null when it can.
// The program checks the same rules, and whether the folder exists, again.
export function collectionNameProblem(name) {
  if (name === "" || name.includes("/") || name.startsWith(".")) {
    return `"${name}" cannot be a collection name: use one folder name that does not begin with a dot and holds no "/"`;
  }
  if (name.replace(/ +$/, "").toLowerCase() === "restore") {
    return "This name is kept for the game's original bundle";
  }
  if (EDGE_SPACE.test(name)) return "A collection name cannot begin or end with a space";
  if (HIDDEN_CHARACTERS.test(name)) {
    return "A collection name cannot hold control or text-direction characters";
  }
  return null;
}
