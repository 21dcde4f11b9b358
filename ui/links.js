// SPDX-License-Identifier: MIT
// Adding a collection from a web address: the Add Collection popup's field, a pasted
// address, and one-click links.
import { invoke } from "./bridge.js";
import { chooseCollectionFile } from "./adding.js";
import { reloadCollections, selectCollection } from "./cards.js";
import { anyDialogOpen, askAddSource, askEntry, askLink, onAllClosed } from "./dialogs.js";
import { showError, showFailure } from "./messages.js";
import { endDownload, startDownload } from "./progress.js";
import { onChange, setState, state, whileBusy } from "./state.js";
import { loadVersions } from "./versions.js";

onChange(["runningJobs"], showNextLink);
// A link that came while something else was on screen is shown once it is gone.
onAllClosed(() => setTimeout(showNextLink));

// The program judges the address, by the same rule as the download that follows: "" when it
// can be added, else why not.
async function addressProblem(url) {
  try {
    await invoke("check_web_address", { url });
    return "";
  } catch (error) {
    return error.message;
  }
}

export async function openAddSource(url = "") {
  if (state.isDownloading || anyDialogOpen()) return;
  const answer = await askAddSource(url, addressProblem);
  if (answer?.file) await chooseCollectionFile();
  else if (answer?.url) await runAddFromUrl({ url: answer.url });
}

// A web address pasted on the window (not into a field) opens the Add Collection popup
// with it.
export async function onPaste(event) {
  const target = event.target;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
  const text = event.clipboardData?.getData("text/plain")?.trim() ?? "";
  if (text === "") return;
  // Outside a field a paste does nothing else, so it may wait for the program's answer.
  event.preventDefault();
  try {
    await invoke("check_web_address", { url: text });
  } catch {
    return;
  }
  openAddSource(text);
}

// Fetches the address and adds what it holds; the download runs under the progress overlay
// with its Cancel, and the added collection's card is selected.
function runAddFromUrl(request) {
  return whileBusy(() => addFromUrl(request));
}

// `replace` names the collection the download takes the place of, keeping its version as
// the previous one.
async function addFromUrl({ url, name, sha256, entry, replace }) {
  startDownload();
  let answer;
  try {
    answer = await invoke("add_collection_from_url", { url, name, sha256, entry, replace });
  } catch (error) {
    console.error("Error adding collection from a web address:", error);
    endDownload();
    showFailure(error);
    return;
  }
  endDownload();
  if (answer.choose) {
    const picked = await askEntry(answer.choose, name ?? "", { emptyAllowed: true });
    if (picked !== null) {
      await addFromUrl({ url, name: picked.name || undefined, sha256, entry: picked.entry, replace });
    }
    return;
  }
  await reloadCollections();
  await loadVersions();
  selectCollection(answer.name);
}

// Each link waits for the screen to be free: an install, a popup or a message comes first.
export function receiveLinks(links) {
  setState({ waitingLinks: [...state.waitingLinks, ...links] });
  showNextLink();
}

function showNextLink() {
  if (state.waitingLinks.length === 0) return;
  if (state.isDownloading || state.checkingCollection || state.runningJobs > 0) return;
  if (anyDialogOpen()) return;
  const [next, ...rest] = state.waitingLinks;
  setState({ waitingLinks: rest });
  if (next.error) showError(next.error);
  else whileBusy(() => offerLink(next));
}

async function offerLink(link) {
  const offer = link.name ? await linkOffer(link) : "add";
  const name = await askLink(link, offer);
  if (name === null) return;
  // Under the collection's own name, a link to its address updates it.
  const replace = offer === "update" && name === link.name ? name : undefined;
  await addFromUrl({ url: link.url, name: name || undefined, sha256: link.sha256 ?? undefined, replace });
}

// What the link is to the collection of its name: "add", "update" or "current".
async function linkOffer({ url, name, sha256 }) {
  try {
    return (await invoke("get_link_offer", { url, name, sha256 })).offer;
  } catch (error) {
    console.error("Error asking what the link offers:", error);
    return "add";
  }
}
