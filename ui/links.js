// SPDX-License-Identifier: MIT
// Adding a collection from a web address: the Add Collection popup's field, a pasted
// address, and one-click links.
import { invoke } from "./bridge.js";
import { reloadCollections, selectCollection } from "./cards.js";
import { topOverlay } from "./dialogs.js";
import { $ } from "./dom.js";
import { showMessage } from "./messages.js";
import { endDownload, startDownload } from "./progress.js";
import { onChange, setState, state, whileBusy } from "./state.js";

const WEB_ADDRESS = /^https?:\/\/[^\s]+$/i;

export const view = {
  addSourceDialog: $(".add-source-dialog"),
  addSourceUrl: $(".add-source-url"),
  addSourceError: $(".add-source-error"),
  linkDialog: $(".link-dialog"),
  linkHost: $(".link-host"),
  linkChecksum: $(".link-checksum"),
  linkName: $(".link-name"),
  linkOffer: $(".link-offer"),
  linkAccept: $(".link-dialog .confirm-accept"),
};

onChange(["addSourceDialog"], () => {
  const dialog = state.addSourceDialog;
  view.addSourceDialog.hidden = dialog === null;
  if (dialog === null) return;
  if (document.activeElement !== view.addSourceUrl) view.addSourceUrl.value = dialog.url;
  view.addSourceError.textContent = dialog.error;
});
onChange(["linkDialog"], () => {
  const link = state.linkDialog;
  view.linkDialog.hidden = link === null;
  if (link === null) return;
  view.linkHost.textContent = `From ${link.host}`;
  view.linkChecksum.textContent = link.sha256 ? "Verified by checksum" : "No checksum given";
  view.linkName.value = link.name;
  // A link to the collection of that name from the same address updates it.
  view.linkAccept.textContent = link.offer === "update" ? `Update ${link.name}` : "Add";
  view.linkAccept.disabled = link.offer === "current";
  view.linkOffer.textContent = link.offer === "current" ? `${link.name} is already this version` : "";
});
onChange(["runningJobs"], showNextLink);

function isWebAddress(text) {
  return WEB_ADDRESS.test(text);
}

export function openAddSource(url = "") {
  if (state.isDownloading || topOverlay() !== undefined) return;
  setState({ addSourceDialog: { url, error: "" } });
  view.addSourceUrl.focus();
}

export function acceptAddSource() {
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
export function onPaste(event) {
  const target = event.target;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
  const text = event.clipboardData?.getData("text/plain")?.trim() ?? "";
  if (!isWebAddress(text)) return;
  event.preventDefault();
  openAddSource(text);
}

// Fetches the address and adds what it holds; the download runs under the progress overlay
// with its Cancel, and the added collection's card is selected.
export function runAddFromUrl(request) {
  return whileBusy(() => addFromUrl(request));
}

async function addFromUrl({ url, name, sha256, entry, replace }) {
  startDownload();
  let answer;
  try {
    answer = await invoke("add_collection_from_url", { url, name, sha256, entry, replace });
  } catch (error) {
    console.error("Error adding collection from a web address:", error);
    endDownload();
    showMessage(state.cancelRequested ? String(error) : `Error: ${error}`);
    return;
  }
  endDownload();
  if (answer.choose) {
    const { choose: entries } = answer;
    const dialog = { phase: "choose", path: url, url, sha256, name: name ?? "", entries, error: "" };
    setState({ importDialog: dialog });
    return;
  }
  await reloadCollections();
  selectCollection(answer.name);
}

// Each link waits for the screen to be free: an install, a popup or a message comes first.
export function receiveLinks(links) {
  setState({ waitingLinks: [...state.waitingLinks, ...links] });
  showNextLink();
}

export function showNextLink() {
  if (state.waitingLinks.length === 0) return;
  if (state.isDownloading || state.checkingCollection || state.runningJobs > 0) return;
  if (topOverlay() !== undefined) return;
  const [next, ...rest] = state.waitingLinks;
  setState({ waitingLinks: rest });
  if (next.error) {
    showMessage(next.error);
    return;
  }
  setState({ linkDialog: { ...next, name: next.name ?? "", offer: "add" } });
  if (next.name) showLinkOffer(next);
}

async function showLinkOffer({ url, name, sha256 }) {
  try {
    const { offer } = await invoke("get_link_offer", { url, name, sha256 });
    if (state.linkDialog?.url === url) setState({ linkDialog: { ...state.linkDialog, offer } });
  } catch (error) {
    console.error("Error asking what the link offers:", error);
  }
}

export function acceptLink() {
  const link = state.linkDialog;
  if (link.offer === "current") return;
  const name = view.linkName.value.trim();
  const replace = link.offer === "update" && name === link.name ? name : undefined;
  setState({ linkDialog: null });
  return runAddFromUrl({ url: link.url, name: name || undefined, sha256: link.sha256 ?? undefined, replace });
}
