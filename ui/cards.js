// SPDX-License-Identifier: MIT
// The collection cards: the grid, the selection, the installed badge and the empty store.
import { invoke } from "./bridge.js";
import { $, canTakeFocus, previewUrl, singleClick } from "./dom.js";
import { openOutside, showError, showMessage } from "./messages.js";
import { onChange, setState, state } from "./state.js";
import { versionActions } from "./versions.js";

const view = {
  grid: $(".boots-grid"),
  emptyStore: $(".empty-store"),
  emptyStoreText: $(".empty-store-text"),
  installButton: $(".btn-install"),
};

// Cards by collection name, so a change of selection restyles cards in place.
const cards = new Map();

onChange(["collections", "userStore", "collectionUpdates", "collectionVersions"], renderGrid);
onChange(["collections", "collectionsDirectory"], renderEmptyStore);
onChange(["selectedCollection"], renderSelection);
onChange(["collections", "installStatus", "collectionVersions"], renderInstalledBadge);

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
  card.append(details, createPreview(collection));
  return card;
}

function createPreview({ name, preview_path }) {
  const preview = document.createElement("div");
  preview.className = "boot-preview";
  const src = previewUrl(preview_path);
  if (!src) return preview;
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
  return preview;
}

// Whether the collection is in the user's own store: only those can be deleted, replaced
// and have versions.
export function isUserCollection(collection) {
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
  remove.dataset.collection = collection.name;
  slot.append(card, remove, versionActions(collection.name));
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

export function installedCollection() {
  const status = state.installStatus;
  return status?.state === "collection" ? status.collection : null;
}

// "Installed", naming the version when the collection keeps two and the game holds the
// previous one. The two are told apart by their bundles' sizes; equal sizes name none.
function installedText(name) {
  const versions = state.collectionVersions[name] ?? [];
  const size = state.installStatus?.bundleSize;
  const matching = versions.filter((version) => version.bundleSize === size);
  if (versions.length < 2 || matching.length !== 1) return "Installed";
  return matching[0].current ? "Installed (current version)" : "Installed (previous version)";
}

function renderInstalledBadge() {
  const installed = installedCollection();
  for (const [name, card] of cards) {
    const details = card.querySelector(".boot-details");
    let badge = details.querySelector(".installed-badge");
    if (name !== installed) {
      badge?.remove();
      continue;
    }
    if (!badge) {
      badge = document.createElement("span");
      badge.className = "installed-badge";
      details.append(badge);
    }
    badge.textContent = installedText(name);
  }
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
}

function renderEmptyStore() {
  const empty = state.collections.length === 0 && state.collectionsDirectory !== null;
  view.emptyStoreText.textContent = empty
    ? "No collections yet. Add a collection file or drop one here."
    : "";
  view.emptyStore.hidden = !empty;
  view.grid.hidden = empty;
}

export function openCollectionsDirectory() {
  return openOutside("open_directory", { path: state.collectionsDirectory },
    "Error opening collections folder:");
}

// The hidden store folder is hard to reach from a file manager: its path goes to the
// clipboard instead. The clipboard API needs a secure page; a selected field's copy works
// on a click everywhere.
export async function copyCollectionsPath() {
  const path = state.collectionsDirectory;
  try {
    await navigator.clipboard.writeText(path);
  } catch {
    if (!copyBySelection(path)) {
      showError(`Could not copy ${path}`);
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

export function saveSelection(collection) {
  invoke("save_selected_collection", { collection }).catch((error) => {
    console.error("Error saving selected collection:", error);
  });
}

function toggleCollection(name) {
  const next = state.selectedCollection === name ? null : name;
  setState({ selectedCollection: next });
  saveSelection(next);
}

export function selectCollection(name) {
  setState({ selectedCollection: name });
  saveSelection(name);
  const card = cards.get(name);
  card?.scrollIntoView({ block: "nearest" });
  card?.focus();
}

// Collections are listed again after one was added, renamed or deleted.
export async function reloadCollections() {
  const collections = await invoke("get_available_collections", {});
  setState({ collections });
  if (collections.length === 0 && state.collectionsDirectory === null) {
    setState({ collectionsDirectory: await invoke("get_collections_directory", {}) });
  }
}

// Where the focus goes when the control that held it leaves the screen (Reinstall and the
// Dismiss links go with their banner): the collection in the game, else the one selected,
// else Install Collection, else the first card. Never the page body, where a keyboard user
// would have to start again from the top.
export function focusFallback() {
  const candidates = [
    cards.get(installedCollection()),
    cards.get(state.selectedCollection),
    view.installButton,
    ...cards.values(),
  ];
  candidates.find(canTakeFocus)?.focus();
}

export function hideKeepingFocus(element, hidden) {
  const hadFocus = hidden && element.contains(document.activeElement);
  element.hidden = hidden;
  if (hadFocus) focusFallback();
}
