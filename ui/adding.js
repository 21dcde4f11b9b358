// SPDX-License-Identifier: MIT
// Adding a collection from a file (chosen, dropped) and taking one out again.
import { invoke, pickFile } from "./bridge.js";
import { previewUrl, reloadCollections, saveSelection, selectCollection } from "./cards.js";
import { $ } from "./dom.js";
import { showMessage } from "./messages.js";
import { collectionNameProblem, freeCollectionName, nameFromFile } from "./names.js";
import { openImportProgress } from "./progress.js";
import { onChange, setState, state, whileBusy } from "./state.js";
import { runAddFromUrl } from "./links.js";

const FILE_DIALOG_TITLE = "Add Collection";

export const view = {
  importDialog: $(".import-dialog"),
  importPreview: $(".import-preview"),
  importBuiltFor: $(".import-built-for"),
  importEntries: $(".import-entries"),
  importEntryList: $(".import-entry-list"),
  importName: $(".import-name"),
  importError: $(".import-error"),
};

onChange(["importDialog"], renderImportDialog);

function renderImportDialog() {
  const dialog = state.importDialog;
  view.importDialog.hidden = dialog === null;
  if (dialog === null) return;
  const confirming = dialog.phase === "confirm";
  renderImportPreview(confirming ? dialog : null);
  view.importEntries.hidden = confirming;
  if (!confirming) renderEntries(dialog);
  if (document.activeElement !== view.importName) view.importName.value = dialog.name;
  view.importError.textContent = dialog.error;
}

// The added collection's picture and what its bundle was built for; nothing while the
// popup still asks which bundle.
function renderImportPreview(dialog) {
  const src = dialog ? previewUrl(dialog.previewPath) : "";
  view.importPreview.hidden = !src;
  if (src) {
    view.importPreview.src = src;
    view.importPreview.alt = `Preview of ${dialog.name}`;
  } else {
    view.importPreview.removeAttribute("src");
  }
  view.importBuiltFor.hidden = !dialog;
  view.importBuiltFor.textContent = dialog
    ? `Built for ${dialog.bundle.system ?? dialog.bundle.platform} · Unity ${dialog.bundle.unityVersion}`
    : "";
}

function renderEntries(dialog) {
  if (view.importEntryList.dataset.for === dialog.path) return;
  view.importEntryList.dataset.for = dialog.path;
  view.importEntryList.replaceChildren(
    ...dialog.entries.map(({ entry, system }, index) => {
      const label = document.createElement("label");
      const radio = document.createElement("input");
      radio.type = "radio";
      radio.name = "import-entry";
      radio.value = entry;
      radio.checked = index === 0;
      label.append(radio, system ? ` ${entry} (${system})` : ` ${entry}`);
      return label;
    }),
  );
}

export async function acceptImportDialog() {
  const dialog = state.importDialog;
  const name = view.importName.value.trim();
  // An address's own name stands in for an empty one.
  const problem = name === "" && dialog.url ? null : collectionNameProblem(name);
  if (problem) {
    setState({ importDialog: { ...dialog, name, error: problem } });
    return;
  }
  if (dialog.phase === "choose") {
    const entry = view.importEntryList.querySelector("input:checked")?.value;
    if (dialog.url) {
      setState({ importDialog: null });
      await runAddFromUrl({ url: dialog.url, name: name || undefined, sha256: dialog.sha256, entry });
      return;
    }
    setState({ importDialog: { ...dialog, name } });
    await runImport(dialog.path, name, entry);
    return;
  }
  if (name !== dialog.added) {
    try {
      await invoke("rename_collection", { collectionName: dialog.added, newName: name });
    } catch (error) {
      setState({ importDialog: { ...dialog, name, error } });
      return;
    }
    await reloadCollections();
  }
  setState({ importDialog: null });
  selectCollection(name);
}

// Cancelling after the collection was added takes it out again, to the trash.
export async function cancelImportDialog() {
  const dialog = state.importDialog;
  setState({ importDialog: null });
  if (dialog?.phase !== "confirm") return;
  try {
    await invoke("delete_collection", { collectionName: dialog.added });
  } catch (error) {
    console.error("Error taking back the added collection:", error);
    showMessage(`Error: ${error}`);
  }
  await reloadCollections();
}

// One import; its answer either asks which bundle, or opens the popup on the added
// collection. A failure shows in the popup when one is open, else as a message.
function runImport(path, name, entry) {
  return whileBusy(() => importFile(path, name, entry));
}

async function importFile(path, name, entry) {
  const closeProgress = openImportProgress();
  let answer;
  try {
    answer = await invoke("import_collection", { path, name, entry });
  } catch (error) {
    console.error("Error adding collection:", error);
    closeProgress();
    if (state.importDialog) setState({ importDialog: { ...state.importDialog, error } });
    else showMessage(`Error: ${error}`);
    return;
  }
  closeProgress();
  if (answer.choose) {
    setState({ importDialog: { phase: "choose", path, name, entries: answer.choose, error: "" } });
    return;
  }
  await reloadCollections();
  const added = state.collections.find((collection) => collection.name === answer.name);
  setState({
    importDialog: {
      phase: "confirm",
      path,
      name: answer.name,
      added: answer.name,
      bundle: answer.bundle,
      previewPath: answer.preview ? (added?.preview_path ?? "") : "",
      error: "",
    },
  });
}

function addCollectionFile(path) {
  if (state.importDialog !== null || state.isDownloading) return;
  const name = freeCollectionName(
    nameFromFile(path),
    state.collections.map((collection) => collection.name),
  );
  return runImport(path, name);
}

export async function chooseCollectionFile() {
  try {
    const path = await pickFile({ title: FILE_DIALOG_TITLE });
    if (path) await addCollectionFile(path);
  } catch (error) {
    console.error("Error choosing a collection file:", error);
    showMessage(`Error: ${error}`);
  }
}

export function onFilesDropped(event) {
  const [first] = event.payload.paths;
  if (first) addCollectionFile(first);
}

export async function confirmDelete() {
  const name = state.deleteTarget;
  setState({ deleteTarget: null });
  try {
    showMessage(await invoke("delete_collection", { collectionName: name }));
  } catch (error) {
    console.error("Error deleting collection:", error);
    showMessage(`Error: ${error}`);
    return;
  }
  if (state.selectedCollection === name) {
    setState({ selectedCollection: null });
    saveSelection(null);
  }
  await reloadCollections();
}
