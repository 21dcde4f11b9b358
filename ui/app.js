// SPDX-License-Identifier: MIT
import { convertFileSrc, invoke, listen, pickFile, pickFolder, takeLinks } from "./bridge.js";
import { collectionNameProblem, freeCollectionName, nameFromFile } from "./names.js";
import { shortenInstallPath, toPreviewUrl } from "./paths.js";
import { progressDetail } from "./progress_text.js";

// Where the toolbar buttons lead.
const LINKS = {
  discord: "https://discord.gg/torvane",
  x: "https://x.com/torvaneapp",
  bluesky: "https://bsky.app/profile/torvane.bsky.social",
  youtube: "https://www.youtube.com/@torvane",
  reportBug: "https://github.com/torvane/torvane/issues/new",
};

const MESSAGE_DURATION_MS = 5000;
const PROGRESS_CLEAR_DELAY_MS = 500;
// The second click of a double click must not land on the dimmed area of the popup the
// first click opened.
const DIMMED_CLICK_GUARD_MS = 300;
const FOLDER_DIALOG_TITLE = "Select FM26 Installation Directory";
const FILE_DIALOG_TITLE = "Add Collection";
const DOWNLOAD_TITLE = "Downloading Collection...";
const IMPORT_TITLE = "Adding Collection...";
// A quick import never flashes the progress overlay.
const IMPORT_OVERLAY_DELAY_MS = 300;

window.addEventListener("error", (event) => {
  console.error("Global error:", event.error ?? event.message);
});
window.addEventListener("unhandledrejection", (event) => {
  console.error("Unhandled promise rejection:", event.reason);
});

const state = {
  collections: [],
  // The store's folder, asked for only when it holds no collection.
  collectionsDirectory: null,
  selectedCollection: null,
  installDirectory: "",
  displayPath: "",
  appVersion: "",
  updateResult: null,
  messageText: "",
  messageVisible: false,
  isDownloading: false,
  // The user pressed Cancel during the running install: its failure is then the cancel
  // itself, told as it stands rather than as an error.
  cancelRequested: false,
  downloadPercent: null,
  downloadDetail: "",
  restoreConfirmOpen: false,
  removeConfirmOpen: false,
  // The install waiting for the user's answer, {collectionName, reason}, when
  // check_collection found the collection unfit for the game; null otherwise.
  compatibilityQuestion: null,
  // What the game folder holds (get_install_status), or null until it is known.
  installStatus: null,
  // The "replaced" status the user dismissed; the banner returns only for a new one.
  dismissedReplacement: null,
  progressTitle: DOWNLOAD_TITLE,
  // The user's own store, the one collections are added to and deleted from; its cards
  // carry a "Delete" action.
  userStore: null,
  // The add popup: {phase: "choose" | "confirm", path, name, entries, added, bundle,
  // previewPath, error}, or null while closed.
  importDialog: null,
  // The collection whose deletion waits for confirmation.
  deleteTarget: null,
  // The Add Collection popup with its address field: {url, error}, or null while closed.
  addSourceDialog: null,
  // The one-click link on screen ({url, host, name, sha256}), or null.
  linkDialog: null,
  // One-click links (or their refusals) waiting until nothing else is on screen.
  waitingLinks: [],
};

const $ = (selector) => document.querySelector(selector);

const view = {
  app: $(".app"),
  header: $(".panel-header"),
  version: $(".app-version"),
  updateActions: $(".title-update-actions"),
  replacedBanner: $(".replaced-banner"),
  replacedText: $(".replaced-banner-text"),
  grid: $(".boots-grid"),
  emptyStore: $(".empty-store"),
  emptyStoreText: $(".empty-store-text"),
  selectionStatus: $(".selection-status"),
  installPath: $(".install-path"),
  installPathText: $(".install-path-text"),
  gameMissing: $(".game-missing"),
  installButton: $(".btn-install"),
  restoreConfirm: $(".restore-confirm"),
  removeConfirm: $(".remove-confirm"),
  compatibilityConfirm: $(".compatibility-confirm"),
  compatibilityText: $(".compatibility-question"),
  message: $(".message-popup-overlay.message"),
  messageText: $(".message-text"),
  progress: $(".download-progress-overlay"),
  progressTrack: $(".download-progress-bar-container"),
  progressBar: $(".download-progress-bar"),
  progressText: $(".download-progress-text"),
  progressTitle: $(".download-progress-title"),
  progressActions: $(".download-progress-actions"),
  importDialog: $(".import-dialog"),
  importPreview: $(".import-preview"),
  importBuiltFor: $(".import-built-for"),
  importEntries: $(".import-entries"),
  importEntryList: $(".import-entry-list"),
  importName: $(".import-name"),
  importError: $(".import-error"),
  deleteConfirm: $(".delete-confirm"),
  deleteQuestion: $("#delete-question"),
  progressDetail: $(".download-progress-detail"),
  addSourceDialog: $(".add-source-dialog"),
  addSourceUrl: $(".add-source-url"),
  addSourceError: $(".add-source-error"),
  linkDialog: $(".link-dialog"),
  linkHost: $(".link-host"),
  linkChecksum: $(".link-checksum"),
  linkName: $(".link-name"),
  cancelDownload: $(".btn-cancel-download"),
};

// Cards by collection name, so a change of selection restyles cards in place.
const cards = new Map();

// Each part of the page redraws only when one of the state keys it shows changes.
const renderers = [
  [["appVersion"], renderVersion],
  [["updateResult"], renderUpdateBanner],
  [["collections", "userStore"], renderGrid],
  [["collections", "collectionsDirectory"], renderEmptyStore],
  [["selectedCollection"], renderSelection],
  [["collections", "installStatus"], renderInstalledBadge],
  [["installStatus", "dismissedReplacement"], renderReplacedBanner],
  [["installStatus"], renderGameMissing],
  [["displayPath"], renderInstallPath],
  [["messageText", "messageVisible"], renderMessage],
  [["isDownloading", "downloadPercent", "downloadDetail", "progressTitle"], renderProgress],
  [["importDialog"], renderImportDialog],
  [["deleteTarget"], renderDeleteConfirm],
  [["addSourceDialog"], renderAddSourceDialog],
  [["linkDialog"], renderLinkDialog],
  [["restoreConfirmOpen"], () => (view.restoreConfirm.hidden = !state.restoreConfirmOpen)],
  [["removeConfirmOpen"], () => (view.removeConfirm.hidden = !state.removeConfirmOpen)],
  [["compatibilityQuestion"], renderCompatibilityQuestion],
  [
    [
      "restoreConfirmOpen",
      "removeConfirmOpen",
      "compatibilityQuestion",
      "importDialog",
      "deleteTarget",
      "addSourceDialog",
      "linkDialog",
      "messageVisible",
      "isDownloading",
      "downloadPercent",
    ],
    renderModality,
  ],
];

function setState(patch) {
  const changed = Object.keys(patch).filter((key) => !Object.is(state[key], patch[key]));
  Object.assign(state, patch);
  for (const [keys, render] of renderers) {
    if (keys.some((key) => changed.includes(key))) render();
  }
}

function renderAll() {
  for (const [, render] of renderers) render();
}

function renderVersion() {
  view.version.textContent = `v${state.appVersion}`;
  view.version.hidden = state.appVersion === "";
}

function renderUpdateBanner() {
  const available = state.updateResult?.has_update === true;
  view.header.classList.toggle("has-update", available);
  hideKeepingFocus(view.updateActions, !available);
}

// A double click is one action: its second click would undo the first (deselect a card,
// close the popup it opened).
function singleClick(handler) {
  return (event) => {
    if (event.detail > 1) return;
    handler(event);
  };
}

function previewUrl(previewPath) {
  return toPreviewUrl(previewPath, convertFileSrc);
}

function createCard(collection) {
  const { name } = collection;
  const card = document.createElement("div");
  card.className = "boot-card";
  card.tabIndex = 0;
  card.setAttribute("role", "button");
  card.addEventListener("click", singleClick(() => toggleCollection(name)));
  card.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      toggleCollection(name);
    }
  });

  const details = document.createElement("div");
  details.className = "boot-details";
  const title = document.createElement("div");
  title.className = "boot-name";
  title.textContent = name;
  title.title = name;
  details.append(title);

  const preview = document.createElement("div");
  preview.className = "boot-preview";
  const src = previewUrl(collection.preview_path);
  if (src) {
    const picture = document.createElement("img");
    // The name line above already names the card; the picture only decorates it.
    picture.alt = "";
    // A store of a thousand collections must not load a thousand pictures before it settles.
    picture.loading = "lazy";
    picture.decoding = "async";
    picture.addEventListener("error", (failure) => {
      console.error(`Failed to load preview for ${name}:`, failure);
      picture.hidden = true;
    });
    picture.src = src;
    preview.append(picture);
  }

  card.append(details, preview);
  return card;
}

function isUserCollection(collection) {
  return state.userStore !== null && collection.bundle_path.startsWith(`${state.userStore}/`);
}

// A card of the user's store shares its grid cell with its "Delete" action (a control inside
// the card's own button would be a button within a button); other cards stand alone.
function createCardSlot(collection, card) {
  if (!isUserCollection(collection)) return card;
  const slot = document.createElement("div");
  slot.className = "boot-card-slot";
  const remove = document.createElement("button");
  remove.type = "button";
  remove.className = "boot-delete";
  remove.textContent = "Delete";
  remove.setAttribute("aria-label", `Delete ${collection.name}`);
  remove.addEventListener("click", singleClick(() => setState({ deleteTarget: collection.name })));
  slot.append(card, remove);
  return slot;
}

function renderGrid() {
  cards.clear();
  const slots = [];
  for (const collection of state.collections) {
    const card = createCard(collection);
    cards.set(collection.name, card);
    slots.push(createCardSlot(collection, card));
  }
  view.grid.replaceChildren(...slots);
  renderSelection();
  renderInstalledBadge();
}

function installedCollection() {
  const status = state.installStatus;
  return status?.state === "collection" ? status.collection : null;
}

function renderInstalledBadge() {
  const installed = installedCollection();
  for (const [name, card] of cards) {
    const details = card.querySelector(".boot-details");
    const badge = details.querySelector(".installed-badge");
    if (name === installed && !badge) {
      const mark = document.createElement("span");
      mark.className = "installed-badge";
      mark.textContent = "Installed";
      details.append(mark);
    } else if (name !== installed && badge) {
      badge.remove();
    }
  }
}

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

function renderReplacedBanner() {
  const key = replacementKey(state.installStatus);
  const shown = key !== null && key !== state.dismissedReplacement;
  view.replacedText.textContent = shown ? replacedText(state.installStatus) : "";
  hideKeepingFocus(view.replacedBanner, !shown);
}

function renderEmptyStore() {
  const empty = state.collections.length === 0 && state.collectionsDirectory !== null;
  view.emptyStoreText.textContent = empty
    ? "No collections yet. Add a collection file or drop one here."
    : "";
  view.emptyStore.hidden = !empty;
  view.grid.hidden = empty;
}

function openCollectionsDirectory() {
  return openOutside("open_directory", { path: state.collectionsDirectory },
    "Error opening collections folder:");
}

// The hidden store folder is hard to reach from a file manager: its path goes to the
// clipboard instead. The clipboard API needs a secure page; a selected field's copy works
// on a click everywhere.
async function copyCollectionsPath() {
  const path = state.collectionsDirectory;
  try {
    await navigator.clipboard.writeText(path);
  } catch {
    if (!copyBySelection(path)) {
      showMessage(`Could not copy ${path}`);
      return;
    }
  }
  showMessage(`Copied to the clipboard: ${path}`);
}

function copyBySelection(text) {
  const field = document.createElement("textarea");
  field.value = text;
  field.readOnly = true;
  field.className = "copy-buffer";
  document.body.append(field);
  field.select();
  const copied = document.execCommand("copy");
  field.remove();
  return copied;
}

function renderSelection() {
  const selected = state.selectedCollection;
  for (const [name, card] of cards) {
    const isSelected = name === selected;
    card.classList.toggle("selected", isSelected);
    card.setAttribute("aria-pressed", String(isSelected));
    const preview = card.querySelector(".boot-preview");
    const overlay = preview.querySelector(".selection-overlay");
    if (isSelected && !overlay) {
      const layer = document.createElement("div");
      layer.className = "selection-overlay";
      preview.append(layer);
    } else if (!isSelected && overlay) {
      overlay.remove();
    }
  }
  view.selectionStatus.textContent =
    selected === null ? "No collection selected" : `Collection "${selected}" selected`;
  view.installButton.disabled = selected === null;
}

function renderGameMissing() {
  view.gameMissing.hidden = state.installStatus?.game !== "missing";
}

// A long path wraps after its separators rather than inside a folder name.
function renderInstallPath() {
  const parts = `Install path: ${state.displayPath}`.split(/(?<=[\\/])/);
  view.installPathText.replaceChildren(
    ...parts.flatMap((part) => [part, document.createElement("wbr")]),
  );
  view.installPath.hidden = state.displayPath === "";
}

function renderMessage() {
  view.messageText.textContent = state.messageText;
  view.message.hidden = !state.messageVisible;
}

function renderProgress() {
  const percent = state.downloadPercent;
  view.progress.hidden = !(state.isDownloading && percent !== null);
  if (percent === null) return;
  view.progressBar.style.width = `${percent}%`;
  view.progressText.textContent = `${percent}%`;
  view.progressDetail.textContent = state.downloadDetail;
  view.progressTitle.textContent = state.progressTitle;
  // An import cannot be cancelled halfway; it leaves nothing behind when it fails.
  view.progressActions.hidden = state.progressTitle !== DOWNLOAD_TITLE;
  view.progressTrack.setAttribute("aria-valuenow", String(percent));
}

function renderCompatibilityQuestion() {
  const question = state.compatibilityQuestion;
  view.compatibilityConfirm.hidden = !question;
  if (question) view.compatibilityText.textContent = `${question.reason} Install anyway?`;
}

// Overlays from the bottom of the stack to the top, each with what closes it; the progress
// overlay is closed only by the install's answer.
const overlays = [
  { element: view.restoreConfirm, close: () => setState({ restoreConfirmOpen: false }) },
  { element: view.removeConfirm, close: () => setState({ removeConfirmOpen: false }) },
  { element: view.compatibilityConfirm, close: () => setState({ compatibilityQuestion: null }) },
  { element: view.deleteConfirm, close: () => setState({ deleteTarget: null }) },
  { element: view.importDialog, close: () => cancelImportDialog() },
  { element: view.addSourceDialog, close: () => setState({ addSourceDialog: null }) },
  { element: view.linkDialog, close: () => setState({ linkDialog: null }) },
  { element: view.message, close: () => setState({ messageVisible: false }) },
  { element: view.progress, close: null },
];
const shownAt = new Map();
let focusBeforeOverlay = null;

function canTakeFocus(element) {
  return element?.isConnected && !element.disabled && element.getClientRects().length > 0;
}

// Where the focus goes when the control that held it leaves the screen (Reinstall and the
// Dismiss links go with their banner): the collection in the game, else the one selected,
// else Install Collection, else the first card. Never the page body, where a keyboard user
// would have to start again from the top.
function focusFallback() {
  const candidates = [
    cards.get(installedCollection()),
    cards.get(state.selectedCollection),
    view.installButton,
    ...cards.values(),
  ];
  candidates.find(canTakeFocus)?.focus();
}

function hideKeepingFocus(element, hidden) {
  const hadFocus = hidden && element.contains(document.activeElement);
  element.hidden = hidden;
  if (hadFocus) focusFallback();
}

function restoreFocus(element) {
  if (element === null) return;
  if (canTakeFocus(element)) element.focus();
  else focusFallback();
}

function topOverlay() {
  return overlays.findLast(({ element }) => !element.hidden);
}

function focusables(element) {
  return [...element.querySelectorAll("input, button:not([disabled]), [tabindex]")];
}

// While an overlay is open it is the only part of the page that takes clicks and keys: the
// overlay is all that stands between the user and a second install.
function renderModality() {
  const top = topOverlay();
  view.app.inert = top !== undefined;
  for (const overlay of overlays) {
    const { element } = overlay;
    element.inert = !element.hidden && overlay !== top;
    if (element.hidden) shownAt.delete(element);
    else if (!shownAt.has(element)) shownAt.set(element, performance.now());
  }
  if (top === undefined) {
    restoreFocus(focusBeforeOverlay);
    focusBeforeOverlay = null;
    // A link that came while something else was on screen is shown once it is gone.
    if (state.waitingLinks.length > 0) setTimeout(showNextLink);
    return;
  }
  if (top.element.contains(document.activeElement)) return;
  if (focusBeforeOverlay === null) focusBeforeOverlay = document.activeElement;
  focusables(top.element)[0]?.focus();
}

function trapFocus(event, element) {
  const inside = focusables(element);
  const at = inside.indexOf(document.activeElement);
  const next = event.shiftKey ? at - 1 : at + 1;
  event.preventDefault();
  inside.at(next % inside.length)?.focus();
}

function onOverlayKey(event) {
  const top = topOverlay();
  if (top === undefined) return;
  if (event.key === "Escape" && top.close) {
    event.preventDefault();
    top.close();
  } else if (event.key === "Tab") {
    trapFocus(event, top.element);
  }
}

// Every message hides 5 s after it was shown; a later message does not extend
// an earlier one's time.
function showMessage(text) {
  setState({ messageText: text, messageVisible: true });
  setTimeout(() => setState({ messageVisible: false }), MESSAGE_DURATION_MS);
}

function saveSelection(collection) {
  invoke("save_selected_collection", { collection }).catch((error) => {
    console.error("Error saving selected collection:", error);
  });
}

function toggleCollection(name) {
  const next = state.selectedCollection === name ? null : name;
  setState({ selectedCollection: next });
  saveSelection(next);
}

// Answers may arrive out of order (a focus while an install finishes); only the answer to
// the latest request is shown.
let statusRequest = 0;

async function refreshInstallStatus() {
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

async function installSelected() {
  const collectionName = state.selectedCollection;
  if (collectionName === null) {
    showMessage("Please select a collection first");
    return;
  }
  await installCollection(collectionName);
}

function reinstallReplaced() {
  const lost = state.installStatus?.state === "replaced" ? state.installStatus.collection : null;
  if (lost !== null) return installCollection(lost);
}

// Set from the click until the check has answered, so a second click starts nothing while
// no overlay covers the window yet.
let checkingCollection = false;

// Asks check_collection first; a collection unfit for the game waits for the user's answer.
async function installCollection(collectionName) {
  if (checkingCollection) return;
  checkingCollection = true;
  let reason;
  try {
    reason = await incompatibility(collectionName);
  } finally {
    checkingCollection = false;
  }
  if (reason === null) return runInstall(collectionName);
  setState({ compatibilityQuestion: { collectionName, reason } });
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

function installAnyway() {
  const { collectionName } = state.compatibilityQuestion;
  setState({ compatibilityQuestion: null });
  return runInstall(collectionName);
}

// Installs, imports and additions running now. The progress overlay closes at the
// download's end while the job goes on (backup, copy, import), so links wait on this count.
let runningJobs = 0;

async function whileBusy(job) {
  runningJobs += 1;
  try {
    return await job();
  } finally {
    runningJobs -= 1;
    showNextLink();
  }
}

function runInstall(collectionName) {
  return whileBusy(() => install(collectionName));
}

async function install(collectionName) {
  setState({ isDownloading: true, cancelRequested: false, downloadPercent: 0, downloadDetail: "" });
  let result;
  try {
    result = await invoke("install_collection", {
      collectionName,
      installDirectory: state.installDirectory,
    });
  } catch (error) {
    console.error("Error installing collection:", error);
    setState({ isDownloading: false, downloadPercent: null });
    showMessage(state.cancelRequested ? String(error) : `Error: ${error}`);
    refreshInstallStatus();
    return;
  }
  setState({ isDownloading: false, downloadPercent: null });
  showMessage(result.message);
  refreshInstallStatus();
  if (result.success) {
    await invoke("log_message", {
      message: `Successfully installed collection: ${result.installed_collection}`,
    });
  }
}

// Restore and removal share their course: a waiting message, the command, its
// answer shown, and the selection cleared because the game no longer holds it.
async function runBundleCommand(command, waitingText, errorLabel) {
  showMessage(waitingText);
  let answer;
  try {
    answer = await invoke(command, { installDirectory: state.installDirectory });
  } catch (error) {
    console.error(errorLabel, error);
    showMessage(`Error: ${error}`);
    refreshInstallStatus();
    return;
  }
  showMessage(answer);
  refreshInstallStatus();
  setState({ selectedCollection: null });
  saveSelection(null);
}

function confirmRestore() {
  setState({ restoreConfirmOpen: false });
  return runBundleCommand(
    "restore_original",
    "Restoring original bundle...",
    "Error restoring original:",
  );
}

function confirmRemove() {
  setState({ removeConfirmOpen: false });
  return runBundleCommand(
    "remove_installed_collection",
    "Removing installed collection...",
    "Error removing collection:",
  );
}

async function browseInstallDirectory() {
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
    console.error("Error browsing directory:", error);
    if (typeof error === "string" && !error.includes("canceled")) {
      showMessage(`Error: ${error}`);
    }
  }
}

// What the desktop could not open is said in the popup: otherwise the click does nothing
// visible.
async function openOutside(command, args, errorLabel) {
  try {
    await invoke(command, args);
  } catch (error) {
    console.error(errorLabel, error);
    showMessage(String(error));
  }
}

// Collections are listed again after one was added, renamed or deleted.
async function reloadCollections() {
  const collections = await invoke("get_available_collections", {});
  setState({ collections });
  if (collections.length === 0 && state.collectionsDirectory === null) {
    setState({ collectionsDirectory: await invoke("get_collections_directory", {}) });
  }
}

function selectCollection(name) {
  setState({ selectedCollection: name });
  saveSelection(name);
  const card = cards.get(name);
  card?.scrollIntoView({ block: "nearest" });
  card?.focus();
}

function openImportProgress() {
  const timer = setTimeout(
    () => setState({ isDownloading: true, downloadPercent: 0, downloadDetail: "" }),
    IMPORT_OVERLAY_DELAY_MS,
  );
  setState({ progressTitle: IMPORT_TITLE });
  return () => {
    clearTimeout(timer);
    setState({ isDownloading: false, downloadPercent: null, progressTitle: DOWNLOAD_TITLE });
  };
}

function onImportProgress(event) {
  const { status, progress } = event.payload;
  if (status === "importing" && state.progressTitle === IMPORT_TITLE && state.isDownloading) {
    setState({ downloadPercent: progress });
  }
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

async function chooseCollectionFile() {
  try {
    const path = await pickFile({ title: FILE_DIALOG_TITLE });
    if (path) await addCollectionFile(path);
  } catch (error) {
    console.error("Error choosing a collection file:", error);
    showMessage(`Error: ${error}`);
  }
}

function onFilesDropped(event) {
  const [first] = event.payload.paths;
  if (first) addCollectionFile(first);
}

function renderImportDialog() {
  const dialog = state.importDialog;
  view.importDialog.hidden = dialog === null;
  if (dialog === null) return;
  const confirming = dialog.phase === "confirm";
  const src = confirming ? previewUrl(dialog.previewPath) : "";
  view.importPreview.hidden = !src;
  if (src) {
    view.importPreview.src = src;
    view.importPreview.alt = `Preview of ${dialog.name}`;
  } else {
    view.importPreview.removeAttribute("src");
  }
  view.importBuiltFor.hidden = !confirming;
  view.importBuiltFor.textContent = confirming
    ? `Built for ${dialog.bundle.system ?? dialog.bundle.platform} · Unity ${dialog.bundle.unityVersion}`
    : "";
  view.importEntries.hidden = confirming;
  if (!confirming && view.importEntryList.dataset.for !== dialog.path) {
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
  if (document.activeElement !== view.importName) view.importName.value = dialog.name;
  view.importError.textContent = dialog.error;
}

async function acceptImportDialog() {
  const dialog = state.importDialog;
  const name = view.importName.value.trim();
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
async function cancelImportDialog() {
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

const WEB_ADDRESS = /^https?:\/\/[^\s]+$/i;

function isWebAddress(text) {
  return WEB_ADDRESS.test(text);
}

function openAddSource(url = "") {
  if (state.isDownloading || topOverlay() !== undefined) return;
  setState({ addSourceDialog: { url, error: "" } });
  view.addSourceUrl.focus();
}

function renderAddSourceDialog() {
  const dialog = state.addSourceDialog;
  view.addSourceDialog.hidden = dialog === null;
  if (dialog === null) return;
  if (document.activeElement !== view.addSourceUrl) view.addSourceUrl.value = dialog.url;
  view.addSourceError.textContent = dialog.error;
}

async function chooseFromAddSource() {
  setState({ addSourceDialog: null });
  await chooseCollectionFile();
}

function acceptAddSource() {
  const url = view.addSourceUrl.value.trim();
  if (!isWebAddress(url)) {
    setState({ addSourceDialog: { url, error: "Only web addresses (http or https) can be added" } });
    return;
  }
  setState({ addSourceDialog: null });
  return runAddFromUrl({ url });
}

// A web address pasted on the window (not into a field) opens the Add Collection popup
// with it.
function onPaste(event) {
  const target = event.target;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
  const text = event.clipboardData?.getData("text/plain")?.trim() ?? "";
  if (!isWebAddress(text)) return;
  event.preventDefault();
  openAddSource(text);
}

// Fetches the address and adds what it holds; the download runs under the progress overlay
// with its Cancel, and the added collection's card is selected.
function runAddFromUrl(request) {
  return whileBusy(() => addFromUrl(request));
}

async function addFromUrl({ url, name, sha256, entry }) {
  setState({
    isDownloading: true,
    cancelRequested: false,
    downloadPercent: 0,
    downloadDetail: "",
    progressTitle: DOWNLOAD_TITLE,
  });
  let answer;
  try {
    answer = await invoke("add_collection_from_url", { url, name, sha256, entry });
  } catch (error) {
    console.error("Error adding collection from a web address:", error);
    setState({ isDownloading: false, downloadPercent: null });
    showMessage(state.cancelRequested ? String(error) : `Error: ${error}`);
    return;
  }
  setState({ isDownloading: false, downloadPercent: null });
  if (answer.choose) {
    setState({
      importDialog: {
        phase: "choose",
        path: url,
        url,
        sha256,
        name: name ?? "",
        entries: answer.choose,
        error: "",
      },
    });
    return;
  }
  await reloadCollections();
  selectCollection(answer.name);
}

// Each link waits for the screen to be free: an install, a popup or a message comes first.
function receiveLinks(links) {
  setState({ waitingLinks: [...state.waitingLinks, ...links] });
  showNextLink();
}

function showNextLink() {
  if (state.waitingLinks.length === 0) return;
  if (state.isDownloading || checkingCollection || runningJobs > 0) return;
  if (topOverlay() !== undefined) return;
  const [next, ...rest] = state.waitingLinks;
  setState({ waitingLinks: rest });
  if (next.error) {
    showMessage(next.error);
    return;
  }
  setState({ linkDialog: { ...next, name: next.name ?? "" } });
}

function renderLinkDialog() {
  const link = state.linkDialog;
  view.linkDialog.hidden = link === null;
  if (link === null) return;
  view.linkHost.textContent = `From ${link.host}`;
  view.linkChecksum.textContent = link.sha256 ? "Verified by checksum" : "No checksum given";
  view.linkName.value = link.name;
}

function acceptLink() {
  const link = state.linkDialog;
  const name = view.linkName.value.trim();
  setState({ linkDialog: null });
  return runAddFromUrl({ url: link.url, name: name || undefined, sha256: link.sha256 ?? undefined });
}

function renderDeleteConfirm() {
  view.deleteConfirm.hidden = state.deleteTarget === null;
  view.deleteQuestion.textContent =
    state.deleteTarget === null ? "" : `Delete the collection ${state.deleteTarget}?`;
}

async function confirmDelete() {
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

// A failure here is left to the page's unhandled-rejection report.
function openUpdateDownload() {
  const url = state.updateResult?.download_url;
  if (url) return openOutside("open_url", { url }, "Error opening URL:");
}

function openLink(url) {
  return openOutside("open_url", { url }, "Error opening URL:");
}

// The install answers "Download cancelled" whatever step it was at, which closes the
// overlay like any other end.
function cancelDownload() {
  setState({ cancelRequested: true });
  invoke("cancel_download").catch((error) => {
    console.error("Error cancelling download:", error);
  });
}

function onDownloadProgress(event) {
  const payload = event.payload;
  console.log("Download progress event:", payload);
  const patch = { downloadPercent: payload.progress };
  switch (payload.status) {
    case "starting":
      Object.assign(patch, { isDownloading: true, downloadPercent: 0 });
      break;
    case "downloading":
      patch.isDownloading = true;
      patch.downloadDetail = progressDetail(payload);
      break;
    case "completed":
      patch.isDownloading = false;
      // A new install may open the overlay within the delay; its 0 % must stay.
      setTimeout(() => {
        if (!state.isDownloading) setState({ downloadPercent: null });
      }, PROGRESS_CLEAR_DELAY_MS);
      break;
  }
  setState(patch);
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
  console.log(
    "[Update] No update available. Current version:",
    result.current_version,
    "Latest:",
    result.latest_version,
  );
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
  } catch (error) {
    console.error("Error loading initial data:", error);
    showMessage(`Error: ${error}`);
  }
}

async function listenForProgress() {
  try {
    await listen("download-progress", onDownloadProgress);
    await listen("import-progress", onImportProgress);
    await listen("files-dropped", onFilesDropped);
    await listen("add-link", (event) => receiveLinks([event.payload]));
    receiveLinks(await takeLinks());
  } catch (error) {
    console.error("Error setting up download listener:", error);
  }
}

function closeOnDimmedClick(overlay, close) {
  overlay.addEventListener("click", (event) => {
    if (event.target !== overlay) return;
    if (performance.now() - shownAt.get(overlay) < DIMMED_CLICK_GUARD_MS) return;
    close();
  });
}

function wireConfirmation(overlay, openKey, confirm) {
  const close = () => setState({ [openKey]: false });
  closeOnDimmedClick(overlay, close);
  overlay.querySelector(".message-popup-close").addEventListener("click", close);
  overlay.querySelector(".confirm-cancel").addEventListener("click", close);
  overlay.querySelector(".confirm-accept").addEventListener("click", confirm);
}

function wireControls() {
  for (const button of document.querySelectorAll("[data-link]")) {
    button.addEventListener("click", () => openLink(LINKS[button.dataset.link]));
  }
  $(".btn-update-download").addEventListener("click", openUpdateDownload);
  $(".text-update-dismiss").addEventListener("click", () => setState({ updateResult: null }));
  $(".btn-reinstall").addEventListener("click", singleClick(reinstallReplaced));
  $(".text-replaced-dismiss").addEventListener("click", () =>
    setState({ dismissedReplacement: replacementKey(state.installStatus) }),
  );
  $(".btn-change-directory").addEventListener("click", singleClick(browseInstallDirectory));
  view.installButton.addEventListener("click", singleClick(installSelected));
  view.cancelDownload.addEventListener("click", cancelDownload);
  $(".btn-open-store").addEventListener("click", singleClick(openCollectionsDirectory));
  $(".btn-copy-store-path").addEventListener("click", singleClick(copyCollectionsPath));
  $(".btn-restore").addEventListener(
    "click",
    singleClick(() => setState({ restoreConfirmOpen: true })),
  );
  $(".btn-remove").addEventListener(
    "click",
    singleClick(() => setState({ removeConfirmOpen: true })),
  );
  wireConfirmation(view.restoreConfirm, "restoreConfirmOpen", confirmRestore);
  wireConfirmation(view.removeConfirm, "removeConfirmOpen", confirmRemove);
  wireConfirmation(view.compatibilityConfirm, "compatibilityQuestion", installAnyway);
  wireAddAndDelete();

  const hideMessage = () => setState({ messageVisible: false });
  closeOnDimmedClick(view.message, hideMessage);
  view.message.querySelector(".message-popup-close").addEventListener("click", hideMessage);
  document.addEventListener("keydown", onOverlayKey);
  // A game update or a file check happens while the window is in the background.
  window.addEventListener("focus", refreshInstallStatus);
}

function wireAddAndDelete() {
  $(".btn-add-collection").addEventListener("click", singleClick(() => openAddSource()));
  $(".btn-add-collection-empty").addEventListener("click", singleClick(() => openAddSource()));
  wireAddSource();
  wireLinkDialog();
  document.addEventListener("paste", onPaste);
  wireConfirmation(view.deleteConfirm, "deleteTarget", confirmDelete);
  wireFormDialog(view.importDialog, view.importName, cancelImportDialog, acceptImportDialog);
}

// A popup with one text field: ×, Cancel and a click on the dimmed page close it; Add and
// Enter in the field accept it.
function wireFormDialog(dialog, field, close, accept) {
  closeOnDimmedClick(dialog, close);
  dialog.querySelector(".message-popup-close").addEventListener("click", close);
  dialog.querySelector(".confirm-cancel").addEventListener("click", close);
  dialog.querySelector(".confirm-accept").addEventListener("click", accept);
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") accept();
  });
}

function wireAddSource() {
  wireFormDialog(view.addSourceDialog, view.addSourceUrl,
    () => setState({ addSourceDialog: null }), acceptAddSource);
  view.addSourceDialog.querySelector(".btn-choose-file")
    .addEventListener("click", singleClick(chooseFromAddSource));
}

function wireLinkDialog() {
  wireFormDialog(view.linkDialog, view.linkName, () => setState({ linkDialog: null }), acceptLink);
}

wireControls();
renderAll();
runUpdateCheck();
loadInitialData();
listenForProgress();
