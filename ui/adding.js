// SPDX-License-Identifier: MIT
// Adding a collection from a file, chosen or dropped, and deleting one. A file is first
// written into the store's hidden staging place; the popup shows what was found, Add
// publishes it under the chosen name and Cancel discards it, so nothing reaches the list or
// the trash before the player said so.
import { invoke, pickFile } from "./bridge.js";
import { isUserCollection, reloadCollections, saveSelection, selectCollection } from "./cards.js";
import { askDelete, askEntry, askImport, questionOpen } from "./dialogs.js";
import { $, singleClick } from "./dom.js";
import { showFailure, showMessage } from "./messages.js";
import { freeCollectionName, nameFromFile } from "./names.js";
import { openImportProgress } from "./progress.js";
import { onChange, setState, state, whileBusy } from "./state.js";
import { loadVersions } from "./versions.js";

const FILE_DIALOG_TITLE = "Add Collection";

const dropTarget = $(".drop-target");

onChange(["filesOver"], () => (dropTarget.hidden = !state.filesOver));

// Stages the file and asks about it, under the file's name: a collection of the user's own
// store may be replaced under it, one of another store never. A message on screen does not
// hold a drop back; another job or question does.
export function addCollectionFile(path) {
  if (state.runningJobs > 0 || questionOpen()) return;
  const others = state.collections.filter((collection) => !isUserCollection(collection));
  const name = freeCollectionName(nameFromFile(path), others.map((collection) => collection.name));
  return whileBusy(() => stageAndAsk(path, name));
}

async function stageAndAsk(path, name, entry) {
  const answer = await stage(path, name, entry);
  if (answer === null) return;
  if (answer.choose) {
    const picked = await askEntry(answer.choose, name);
    if (picked !== null) await stageAndAsk(path, picked.name || name, picked.entry);
    return;
  }
  const replaceable = state.collections.filter(isUserCollection).map((collection) => collection.name);
  const added = await askImport(answer, replaceable,
    (chosen, replace) => publish(answer.staged, chosen, replace));
  if (added === null) {
    await discard(answer.staged);
    return;
  }
  await reloadCollections();
  await loadVersions();
  selectCollection(added);
}

// The staged collection, or the bundles to choose from; null after a failure it told.
async function stage(path, name, entry) {
  const closeProgress = openImportProgress();
  try {
    return await invoke("stage_collection", { path, name, entry });
  } catch (error) {
    console.error("Error adding collection:", error);
    showFailure(error);
    return null;
  } finally {
    closeProgress();
  }
}

// Why the name was refused, or "" once the collection is in the store. `replace`: in place
// of the collection of that name, which keeps its version as the previous one.
async function publish(staged, name, replace) {
  try {
    await invoke("publish_staged_collection", { staged, name, replace: replace ? name : undefined });
    return "";
  } catch (error) {
    return error.message;
  }
}

async function discard(staged) {
  try {
    await invoke("discard_staged_collection", { staged });
  } catch (error) {
    console.error("Error discarding the staged collection:", error);
  }
}

export async function chooseCollectionFile() {
  try {
    const path = await pickFile({ title: FILE_DIALOG_TITLE });
    if (path) await addCollectionFile(path);
  } catch (error) {
    console.error("Error choosing a collection file:", error);
    showFailure(error);
  }
}

export function onFilesOver(event) {
  setState({ filesOver: event.payload.over });
}

export function onFilesDropped(event) {
  setState({ filesOver: false });
  const [first] = event.payload.paths;
  if (first) addCollectionFile(first);
}

// The cards' Delete actions, from the grid that holds them.
export function wireDeleteActions(grid) {
  grid.addEventListener("click", singleClick((event) => {
    const name = event.target.closest(".boot-delete")?.dataset.collection;
    if (name !== undefined) deleteCollection(name);
  }));
}

async function deleteCollection(name) {
  if (!(await askDelete(name))) return;
  try {
    showMessage(await invoke("delete_collection", { collectionName: name }));
  } catch (error) {
    console.error("Error deleting collection:", error);
    showFailure(error);
    return;
  }
  if (state.selectedCollection === name) {
    setState({ selectedCollection: null });
    saveSelection(null);
  }
  await reloadCollections();
}
