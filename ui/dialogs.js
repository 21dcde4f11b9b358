// SPDX-License-Identifier: MIT
// The popups. Each is one <dialog> of index.html, opened modal by one function below, which
// settles with the player's answer. ×, Cancel, Escape and a click on the dimmed page all
// close a popup the same way, unanswered; the focus then goes back where it was.
import { $, canTakeFocus, previewUrl, setBreakableText } from "./dom.js";
import { collectionNameProblem } from "./names.js";

// The popups open now, each with what settles its answer.
const opened = new Map();
const whenClear = [];
// Where the focus goes when the control that opened a popup has gone meanwhile.
let focusFallback = () => {};

for (const dialog of document.querySelectorAll("dialog")) wireDialog(dialog);

function wireDialog(dialog) {
  // Escape closes a popup natively; one that stays until its command answers keeps it.
  dialog.addEventListener("cancel", (event) => {
    if (dialog.hasAttribute("data-stays")) event.preventDefault();
  });
  dialog.addEventListener("close", () => settle(dialog));
  dialog.addEventListener("click", (event) => {
    const answer = event.target.closest("[data-answer]")?.dataset.answer;
    if (answer) closeDialog(dialog, answer);
    else if (event.target.closest("[data-close]") || isBackdropClick(dialog, event)) closeDialog(dialog);
  });
  dialog.querySelector("form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    answer(dialog);
  });
}

// The dimmed page around a modal dialog belongs to the dialog itself. The second click of a
// double click is left alone: it would close the popup its first click opened.
function isBackdropClick(dialog, event) {
  if (event.target !== dialog || event.detail > 1 || dialog.hasAttribute("data-stays")) return false;
  const box = dialog.getBoundingClientRect();
  const { clientX: x, clientY: y } = event;
  return x < box.left || x > box.right || y < box.top || y > box.bottom;
}

// Opens `dialog` modal, with the focus on `focus` (else its [autofocus] control). The promise
// settles with "accept" when its submit button (or Enter in its field) answered it, with a
// [data-answer] button's answer, or with null when it was closed. `accept()` runs before an
// accepted popup closes; answering false keeps it open, e.g. to show why a name was refused.
export function openDialog(dialog, { accept = () => true, focus } = {}) {
  if (opened.has(dialog)) return opened.get(dialog).answer;
  const entry = { accept, opener: document.activeElement, answering: false };
  entry.answer = new Promise((resolve) => (entry.resolve = resolve));
  opened.set(dialog, entry);
  dialog.returnValue = "";
  dialog.showModal();
  (focus ?? dialog.querySelector("[autofocus]"))?.focus();
  return entry.answer;
}

export function closeDialog(dialog, answer = "") {
  if (!dialog.open) return;
  dialog.close(answer);
  settle(dialog);
}

async function answer(dialog) {
  const entry = opened.get(dialog);
  if (!entry || entry.answering) return;
  entry.answering = true;
  try {
    if (await entry.accept()) closeDialog(dialog, "accept");
  } finally {
    entry.answering = false;
  }
}

// The native close event comes a moment after close(): by then the same popup may be open
// again, with an answer of its own still to come.
function settle(dialog) {
  const entry = opened.get(dialog);
  if (!entry || dialog.open) return;
  opened.delete(dialog);
  if (canTakeFocus(entry.opener)) entry.opener.focus();
  else focusFallback();
  entry.resolve(dialog.returnValue || null);
  if (opened.size === 0) for (const listener of whenClear) listener();
}

export function isOpen(dialog) {
  return opened.has(dialog);
}

export function anyDialogOpen() {
  return opened.size > 0;
}

export function setFocusFallback(fallback) {
  focusFallback = fallback;
}

// Whether a popup other than a message is open.
export function questionOpen() {
  return [...opened.keys()].some((dialog) => !dialog.hasAttribute("data-passing"));
}

// `listener` runs each time the last open popup has closed.
export function onAllClosed(listener) {
  whenClear.push(listener);
}

// A question with a safe answer: whether the player accepted it.
async function ask(dialog) {
  return (await openDialog(dialog)) === "accept";
}

export function askRestore() {
  return ask($(".restore-confirm"));
}

export function askRemove() {
  return ask($(".remove-confirm"));
}

export function askInstallAnyway(reason) {
  $(".compatibility-question").textContent = `${reason} Install anyway?`;
  return ask($(".compatibility-confirm"));
}

export function askDelete(name) {
  setBreakableText($("#delete-question"), `Delete the collection ${name}?`);
  return ask($(".delete-confirm"));
}

// The Add Collection popup: {file: true} for Choose File…, {url} for an address it accepted,
// or null. `check(url)` answers (or promises) why an address cannot be added, or "".
export async function askAddSource(url, check) {
  const dialog = $(".add-source-dialog");
  const field = $(".add-source-url");
  const error = $(".add-source-error");
  field.value = url;
  error.textContent = "";
  const accept = async () => {
    error.textContent = await check(field.value.trim());
    return error.textContent === "";
  };
  const answer = await openDialog(dialog, { accept });
  if (answer === "file") return { file: true };
  return answer === "accept" ? { url: field.value.trim() } : null;
}

// The collection in the game stays the version it was installed as, after an update or a
// roll back: whether to install the one now in the store.
export function askInstallNewVersion() {
  return ask($(".install-new-confirm"));
}

// A one-click link: the name to add it under ("" for the file's own), or null. `offer` is
// what get_link_offer answered: "update" when the link is a newer file of the collection of
// that name, "current" when it is the very file that collection holds, else "add".
export async function askLink(link, offer = "add") {
  const field = $(".link-name");
  const accept = $(".link-dialog .confirm-accept");
  $(".link-host").textContent = `From ${link.host}`;
  $(".link-checksum").textContent = link.sha256 ? "Will be checked against its SHA-256" : "No checksum given";
  $(".link-offer").textContent = offer === "current" ? `${link.name} is already this version` : "";
  accept.textContent = offer === "update" ? `Update ${link.name}` : "Add";
  accept.disabled = offer === "current";
  field.value = link.name ?? "";
  const answer = await openDialog($(".link-dialog"), { accept: () => offer !== "current" });
  return answer === "accept" ? field.value.trim() : null;
}

const importView = {
  dialog: $(".import-dialog"),
  preview: $(".import-preview"),
  builtFor: $(".import-built-for"),
  entries: $(".import-entries"),
  entryList: $(".import-entry-list"),
  name: $(".import-name"),
  error: $(".import-error"),
  accept: $(".import-dialog .confirm-accept"),
};

// The add popup either asks which bundle of an archive (`entries`) or shows what was found
// (`staged`); the name field and its error line serve both.
function showImportParts({ entries = null, staged = null, name }) {
  const v = importView;
  const src = staged ? previewUrl(staged.preview) : "";
  v.preview.hidden = !src;
  if (src) {
    v.preview.src = src;
    v.preview.alt = `Preview of ${name}`;
  } else {
    v.preview.removeAttribute("src");
  }
  v.builtFor.hidden = !staged;
  v.builtFor.textContent = staged
    ? `Built for ${staged.bundle.system ?? staged.bundle.platform} · Unity ${staged.bundle.unityVersion}`
    : "";
  v.entries.hidden = !entries;
  v.entryList.replaceChildren(...(entries ?? []).map(entryChoice));
  v.name.value = name;
  v.error.textContent = "";
  v.accept.textContent = "Add";
}

function entryChoice({ entry, system }, index) {
  const label = document.createElement("label");
  const radio = document.createElement("input");
  radio.type = "radio";
  radio.name = "import-entry";
  radio.value = entry;
  radio.checked = index === 0;
  const text = document.createElement("span");
  setBreakableText(text, system ? ` ${entry} (${system})` : ` ${entry}`);
  label.append(radio, text);
  return label;
}

// Whether the typed name can be a new collection's, its refusal shown otherwise. An address's
// own name stands in for an empty one.
function nameAccepted(emptyAllowed = false) {
  const name = importView.name.value.trim();
  importView.error.textContent = name === "" && emptyAllowed ? "" : (collectionNameProblem(name) ?? "");
  return importView.error.textContent === "";
}

// An archive with several bundles ({entry, system} each): {entry, name} for the one the
// player picked, or null. `emptyAllowed`: the name may stay empty.
export async function askEntry(entries, name, { emptyAllowed = false } = {}) {
  showImportParts({ entries, name });
  const focus = importView.entryList.querySelector("input:checked");
  const accept = () => nameAccepted(emptyAllowed);
  if ((await openDialog(importView.dialog, { accept, focus })) !== "accept") return null;
  const entry = importView.entryList.querySelector("input:checked")?.value;
  return { entry, name: importView.name.value.trim() };
}

// What a file holds (`found`: its suggested name, preview and bundle), before it is added:
// the name it was added under, or null. Under the name of one of `replaceable` the popup
// offers "Replace {name}". `publish(name, replace)` adds it and answers why it could not
// ("" once added).
export async function askImport(found, replaceable, publish) {
  showImportParts({ staged: found, name: found.name });
  const replacing = () => replaceable.includes(importView.name.value.trim());
  const label = () => {
    importView.accept.textContent = replacing() ? `Replace ${importView.name.value.trim()}` : "Add";
  };
  label();
  importView.name.addEventListener("input", label);
  const accept = async () => {
    if (!nameAccepted()) return false;
    importView.error.textContent = await publish(importView.name.value.trim(), replacing());
    return importView.error.textContent === "";
  };
  try {
    const answer = await openDialog(importView.dialog, { accept });
    return answer === "accept" ? importView.name.value.trim() : null;
  } finally {
    importView.name.removeEventListener("input", label);
  }
}
