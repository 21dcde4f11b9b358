// SPDX-License-Identifier: MIT
// Newer versions of the collections added from web addresses: the check (at start at most
// once a day, and on "Check for Updates"), a card's "Update available" sign with its Update,
// Roll back and "Remove old version" actions, and the offer to install the new version.
import { invoke } from "./bridge.js";
import { installedCollection, isUserCollection, reloadCollections } from "./cards.js";
import { askInstallNewVersion } from "./dialogs.js";
import { singleClick } from "./dom.js";
import { installCollection } from "./footer.js";
import { showFailure, showMessage } from "./messages.js";
import { endDownload, startDownload } from "./progress.js";
import { setState, state, whileBusy } from "./state.js";

const LAST_CHECK_KEY = "torvane.collectionUpdatesCheckedAt";
const DAY_MS = 24 * 60 * 60 * 1000;

function megabytes(bytes) {
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

// The actions under a card of the user's store; empty when there is nothing to offer.
export function versionActions(name) {
  const row = document.createElement("div");
  row.className = "boot-versions";
  const update = state.collectionUpdates[name];
  if (update?.status === "update") {
    const badge = document.createElement("span");
    badge.className = "update-badge";
    badge.textContent = update.size === null
      ? "Update available"
      : `Update available (${megabytes(update.size)})`;
    row.append(badge, actionButton("Update", `Update ${name}`, () => updateCollection(name)));
  }
  const previous = state.collectionVersions[name]?.find((version) => !version.current);
  if (previous) {
    row.append(
      actionButton("Roll back", `Roll back ${name}`, () => rollBack(name)),
      actionButton(`Remove old version (${megabytes(previous.size)})`,
        `Remove the old version of ${name}`, () => removeOldVersion(name)),
    );
  }
  return row;
}

function actionButton(text, label, action) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "boot-version-action";
  button.textContent = text;
  button.setAttribute("aria-label", label);
  button.addEventListener("click", singleClick(action));
  return button;
}

export function onCollectionUpdate(event) {
  const answer = event.payload;
  setState({
    collectionUpdates: { ...state.collectionUpdates, [answer.collectionName]: answer },
  });
}

export async function checkCollectionUpdates() {
  localStorage.setItem(LAST_CHECK_KEY, String(Date.now()));
  try {
    await invoke("check_collection_updates", {});
  } catch (error) {
    console.error("Error checking collection updates:", error);
  }
}

export function checkCollectionUpdatesDaily() {
  const last = Number(localStorage.getItem(LAST_CHECK_KEY) ?? 0);
  if (Date.now() - last >= DAY_MS) return checkCollectionUpdates();
}

// The versions of every collection of the user's store, for their cards' actions.
export async function loadVersions() {
  const versions = {};
  for (const { name } of state.collections.filter(isUserCollection)) {
    try {
      versions[name] = await invoke("get_collection_versions", { collectionName: name });
    } catch (error) {
      console.error(`Error reading the versions of ${name}:`, error);
    }
  }
  setState({ collectionVersions: versions });
}

function updateCollection(name) {
  return whileBusy(async () => {
    startDownload();
    let answer;
    try {
      answer = await invoke("update_collection", { collectionName: name });
    } catch (error) {
      endDownload();
      showFailure(error);
      return;
    }
    endDownload();
    const rest = { ...state.collectionUpdates };
    delete rest[name];
    setState({ collectionUpdates: rest });
    await afterVersionChange(name, answer.updated ? `${name} was updated` : `${name} is already this version`);
  });
}

async function rollBack(name) {
  try {
    await invoke("roll_back_collection", { collectionName: name });
  } catch (error) {
    showFailure(error);
    return;
  }
  await afterVersionChange(name, `${name} was rolled back`);
}

async function removeOldVersion(name) {
  try {
    const freed = await invoke("remove_old_version", { collectionName: name });
    showMessage(`Removed the old version of ${name} (${megabytes(freed)} freed)`);
  } catch (error) {
    showFailure(error);
  }
  await reloadCollections();
  await loadVersions();
}

// The collection in the game is the version it was when installed: the player is asked
// whether to install the one now in the store.
async function afterVersionChange(name, text) {
  await reloadCollections();
  await loadVersions();
  if (installedCollection() !== name) showMessage(text);
  else if (await askInstallNewVersion()) await installCollection(name);
}
