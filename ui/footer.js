// SPDX-License-Identifier: MIT
// The footer: the selection, the game folder, and the Install, Remove and Restore commands.
import { invoke, pickFolder } from "./bridge.js";
import { saveSelection } from "./cards.js";
import { askInstallAnyway, askRemove, askRestore } from "./dialogs.js";
import { $, setBreakableText } from "./dom.js";
import { showFailure, showMessage } from "./messages.js";
import { shortenInstallPath } from "./paths.js";
import { endDownload, startDownload } from "./progress.js";
import { onChange, setState, state, whileBusy } from "./state.js";

const FOLDER_DIALOG_TITLE = "Select FM26 Installation Directory";

const view = {
  selectionStatus: $(".selection-status"),
  installPath: $(".install-path"),
  installPathText: $(".install-path-text"),
  gameMissing: $(".game-missing"),
  installButton: $(".btn-install"),
};

onChange(["selectedCollection"], () => {
  const selected = state.selectedCollection;
  view.selectionStatus.textContent =
    selected === null ? "No collection selected" : `Collection "${selected}" selected`;
  view.installButton.disabled = selected === null;
});
onChange(["installStatus"], () => {
  view.gameMissing.hidden = state.installStatus?.game !== "missing";
});
onChange(["displayPath"], renderInstallPath);

function renderInstallPath() {
  setBreakableText(view.installPathText, `Install path: ${state.displayPath}`);
  view.installPath.hidden = state.displayPath === "";
}

// Answers may arrive out of order (a focus while an install finishes); only the answer to
// the latest request is shown.
let statusRequest = 0;

export async function refreshInstallStatus() {
  if (state.installDirectory === "") return;
  const request = ++statusRequest;
  try {
    const status = await invoke("get_install_status", {
      installDirectory: state.installDirectory,
    });
    if (request === statusRequest) setState({ installStatus: status });
  } catch (error) {
    console.error("Error getting install status:", error);
  }
}

export async function installSelected() {
  const collectionName = state.selectedCollection;
  if (collectionName === null) {
    showMessage("Please select a collection first");
    return;
  }
  await installCollection(collectionName);
}

// Asks check_collection first; a collection unfit for the game waits for the user's answer.
export async function installCollection(collectionName) {
  if (state.checkingCollection) return;
  setState({ checkingCollection: true });
  let reason;
  try {
    reason = await incompatibility(collectionName);
  } finally {
    setState({ checkingCollection: false });
  }
  if (reason === null || (await askInstallAnyway(reason))) return runInstall(collectionName);
}

// The reason the collection does not suit the game, or null. A failed check asks nothing:
// the install itself reports the same trouble in its own words.
async function incompatibility(collectionName) {
  try {
    const check = await invoke("check_collection", {
      collectionName,
      installDirectory: state.installDirectory,
    });
    return check.compatible ? null : check.reason;
  } catch (error) {
    console.error("Error checking collection:", error);
    return null;
  }
}

function runInstall(collectionName) {
  return whileBusy(() => install(collectionName));
}

async function install(collectionName) {
  startDownload();
  let result;
  try {
    result = await invoke("install_collection", {
      collectionName,
      installDirectory: state.installDirectory,
    });
  } catch (error) {
    console.error("Error installing collection:", error);
    endDownload();
    showFailure(error);
    refreshInstallStatus();
    return;
  }
  endDownload();
  showMessage(result.message);
  refreshInstallStatus();
  if (result.success) {
    await invoke("log_message", {
      message: `Successfully installed collection: ${result.installed_collection}`,
    });
  }
}

// Restore and removal share their course: a waiting message, the command and its answer.
// The selection is cleared because the game no longer holds it, except after a Remove that
// found the game's own bundle in place and so changed nothing.
async function runBundleCommand(command, waitingText, errorLabel, { keepsUntouched = false } = {}) {
  showMessage(waitingText);
  const untouched = keepsUntouched && (await gameUntouched());
  let answer;
  try {
    answer = await invoke(command, { installDirectory: state.installDirectory });
  } catch (error) {
    console.error(errorLabel, error);
    showFailure(error);
    refreshInstallStatus();
    return;
  }
  refreshInstallStatus();
  if (!untouched) {
    setState({ selectedCollection: null });
    saveSelection(null);
  }
  showMessage(answer);
}

// Whether the game's own bundle is in place, read now rather than from the state, which a
// refresh on window focus may be about to replace.
async function gameUntouched() {
  try {
    const status = await invoke("get_install_status", { installDirectory: state.installDirectory });
    return status.state === "game";
  } catch {
    return false;
  }
}

export async function restoreOriginal() {
  if (!(await askRestore())) return;
  await runBundleCommand("restore_original", "Restoring original bundle...",
    "Error restoring original:");
}

export async function removeInstalled() {
  if (!(await askRemove())) return;
  await runBundleCommand("remove_installed_collection", "Removing installed collection...",
    "Error removing collection:", { keepsUntouched: true });
}

export async function browseInstallDirectory() {
  try {
    const path = await pickFolder({
      title: FOLDER_DIALOG_TITLE,
      defaultPath: state.installDirectory === "" ? undefined : state.installDirectory,
    });
    if (!path) return;
    setState({ installDirectory: path });
    await invoke("save_custom_install_directory", { installDirectory: path });
    setState({ displayPath: shortenInstallPath(path) });
    showMessage(`Install directory set to: ${path}`);
    refreshInstallStatus();
  } catch (error) {
    // The picker answers null when the player cancels it; a failure is a real one.
    console.error("Error browsing directory:", error);
    showFailure(error);
  }
}
