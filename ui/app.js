// SPDX-License-Identifier: MIT
// Wires the page together: the header and its banners, the first load, the shell's events
// and every control's click.
import { onFilesDropped, onFilesOver, wireDeleteActions } from "./adding.js";
import { invoke, listen, takeLinks } from "./bridge.js";
import {
  copyCollectionsPath,
  focusFallback,
  hideKeepingFocus,
  openCollectionsDirectory,
} from "./cards.js";
import { setFocusFallback } from "./dialogs.js";
import { $, previewUrl, singleClick } from "./dom.js";
import {
  browseInstallDirectory,
  installCollection,
  installSelected,
  refreshInstallStatus,
  removeInstalled,
  restoreOriginal,
} from "./footer.js";
import { onPaste, openAddSource, receiveLinks } from "./links.js";
import { openOutside, showFailure } from "./messages.js";
import { shortenInstallPath } from "./paths.js";
import { cancelDownload, onDownloadProgress, onImportProgress } from "./progress.js";
import { onChange, renderAll, setState, state } from "./state.js";
import { checkCollectionUpdates, checkCollectionUpdatesDaily, loadVersions, onCollectionUpdate } from "./versions.js";

// Where the toolbar buttons lead.
const LINKS = {
  discord: "https://discord.gg/torvane",
  x: "https://x.com/torvaneapp",
  bluesky: "https://bsky.app/profile/torvane.bsky.social",
  youtube: "https://www.youtube.com/@torvane",
  reportBug: "https://github.com/torvane/torvane/issues/new",
};

window.addEventListener("error", (event) => {
  console.error("Global error:", event.error ?? event.message);
});
window.addEventListener("unhandledrejection", (event) => {
  console.error("Unhandled promise rejection:", event.reason);
});

const view = {
  header: $(".panel-header"),
  version: $(".app-version"),
  updateActions: $(".title-update-actions"),
  replacedBanner: $(".replaced-banner"),
  replacedText: $(".replaced-banner-text"),
};

onChange(["appVersion"], () => {
  view.version.textContent = `v${state.appVersion}`;
  view.version.hidden = state.appVersion === "";
});
onChange(["updateResult"], () => {
  const available = state.updateResult?.has_update === true;
  view.header.classList.toggle("has-update", available);
  hideKeepingFocus(view.updateActions, !available);
});
onChange(["installStatus", "dismissedReplacement"], () => {
  const key = replacementKey(state.installStatus);
  const shown = key !== null && key !== state.dismissedReplacement;
  view.replacedText.textContent = shown ? replacedText(state.installStatus) : "";
  hideKeepingFocus(view.replacedBanner, !shown);
});
setFocusFallback(focusFallback);

// A replacement is the same one while the lost collection and the bundle that stands in
// its place are.
function replacementKey(status) {
  return status?.state === "replaced" ? `${status.collection}\n${status.bundleKey}` : null;
}

function replacedText(status) {
  return status.replacedBy === "update"
    ? `A game update replaced ${status.collection}.`
    : `Steam's file check put the game's own bundle back over ${status.collection}.`;
}

function reinstallReplaced() {
  const lost = state.installStatus?.state === "replaced" ? state.installStatus.collection : null;
  if (lost !== null) return installCollection(lost);
}

// A failure here is left to the page's unhandled-rejection report.
function openUpdateDownload() {
  const url = state.updateResult?.download_url;
  if (url) return openOutside("open_url", { url }, "Error opening URL:");
}

function openLink(url) {
  return openOutside("open_url", { url }, "Error opening URL:");
}

async function runUpdateCheck() {
  console.log("[Update] Checking for updates...");
  let result;
  try {
    result = await invoke("check_for_updates", {});
  } catch (error) {
    console.error("[Update] Error checking for updates:", error);
    return;
  }
  console.log("[Update] Update check result:", result);
  if (result.has_update) {
    console.log("[Update] Update available! Latest version:", result.latest_version);
    setState({ updateResult: result });
    return;
  }
  console.log("[Update] No update available. Current version:", result.current_version,
    "Latest:", result.latest_version);
  if (result.error != null) {
    console.warn("[Update] Error during check:", result.error);
  }
}

// One command after another; a failure skips the rest and keeps what came before.
async function loadInitialData() {
  try {
    const version = await invoke("get_current_version", {});
    setState({ appVersion: version });
    console.log("App version loaded:", version);

    const installDirectory = await invoke("get_default_install_directory", {});
    setState({ installDirectory, displayPath: shortenInstallPath(installDirectory) });

    setState({ userStore: await invoke("get_user_collections_directory", {}) });
    const collections = await invoke("get_available_collections", {});
    console.log("Loaded collections:", collections);
    for (const { name, preview_path } of collections) {
      console.log(`Collection: ${name}, preview_path: ${preview_path}`);
      if (preview_path) console.log(`Converted URL for ${name}:`, previewUrl(preview_path));
    }
    setState({ collections });
    refreshInstallStatus();
    if (collections.length === 0) {
      setState({ collectionsDirectory: await invoke("get_collections_directory", {}) });
    }

    const selected = await invoke("load_selected_collection", {});
    setState({ selectedCollection: selected ?? null });
    await loadVersions();
    checkCollectionUpdatesDaily();
  } catch (error) {
    console.error("Error loading initial data:", error);
    showFailure(error);
  }
}

async function listenForProgress() {
  try {
    await listen("download-progress", onDownloadProgress);
    await listen("import-progress", onImportProgress);
    await listen("files-dropped", onFilesDropped);
    await listen("files-over", onFilesOver);
    await listen("collection-update", onCollectionUpdate);
    await listen("add-link", (event) => receiveLinks([event.payload]));
    receiveLinks(await takeLinks());
  } catch (error) {
    console.error("Error setting up download listener:", error);
  }
}

function onClick(selector, handler) {
  $(selector).addEventListener("click", handler);
}

function wireControls() {
  for (const button of document.querySelectorAll("[data-link]")) {
    button.addEventListener("click", () => openLink(LINKS[button.dataset.link]));
  }
  onClick(".btn-update-download", openUpdateDownload);
  onClick(".text-update-dismiss", () => setState({ updateResult: null }));
  onClick(".btn-reinstall", singleClick(reinstallReplaced));
  onClick(".text-replaced-dismiss", () =>
    setState({ dismissedReplacement: replacementKey(state.installStatus) }));
  onClick(".btn-change-directory", singleClick(browseInstallDirectory));
  onClick(".btn-install", singleClick(installSelected));
  onClick(".btn-cancel-download", cancelDownload);
  onClick(".btn-open-store", singleClick(openCollectionsDirectory));
  onClick(".btn-copy-store-path", singleClick(copyCollectionsPath));
  onClick(".btn-restore", singleClick(restoreOriginal));
  onClick(".btn-remove", singleClick(removeInstalled));
  onClick(".btn-check-updates", singleClick(checkCollectionUpdates));
  onClick(".btn-add-collection", singleClick(() => openAddSource()));
  onClick(".btn-add-collection-empty", singleClick(() => openAddSource()));
  wireDeleteActions($(".boots-grid"));
  document.addEventListener("paste", onPaste);
  // A game update or a file check happens while the window is in the background.
  window.addEventListener("focus", refreshInstallStatus);
}

wireControls();
renderAll();
runUpdateCheck();
loadInitialData();
listenForProgress();
