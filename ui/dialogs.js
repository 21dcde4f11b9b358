// SPDX-License-Identifier: MIT
// The popups: which one is on top, what closes it, where the focus goes, and the questions
// that ask before a command.
import { cancelImportDialog } from "./adding.js";
import { focusFallback } from "./cards.js";
import { $, canTakeFocus } from "./dom.js";
import { hideMessage } from "./messages.js";
import { onChange, setState, state } from "./state.js";

// The second click of a double click must not land on the dimmed area of the popup the
// first click opened.
const DIMMED_CLICK_GUARD_MS = 300;

const view = {
  app: $(".app"),
  restoreConfirm: $(".restore-confirm"),
  removeConfirm: $(".remove-confirm"),
  compatibilityConfirm: $(".compatibility-confirm"),
  compatibilityText: $(".compatibility-question"),
  deleteConfirm: $(".delete-confirm"),
  deleteQuestion: $("#delete-question"),
  installNewConfirm: $(".install-new-confirm"),
};

onChange(["restoreConfirmOpen"], () => (view.restoreConfirm.hidden = !state.restoreConfirmOpen));
onChange(["removeConfirmOpen"], () => (view.removeConfirm.hidden = !state.removeConfirmOpen));
onChange(["compatibilityQuestion"], () => {
  const question = state.compatibilityQuestion;
  view.compatibilityConfirm.hidden = !question;
  if (question) view.compatibilityText.textContent = `${question.reason} Install anyway?`;
});
onChange(["deleteTarget"], () => {
  view.deleteConfirm.hidden = state.deleteTarget === null;
  view.deleteQuestion.textContent =
    state.deleteTarget === null ? "" : `Delete the collection ${state.deleteTarget}?`;
});

onChange(["installNewQuestion"], () => {
  view.installNewConfirm.hidden = !state.installNewQuestion;
});

// Overlays from the bottom of the stack to the top, each with what closes it; the progress
// overlay is closed only by the install's answer.
const overlays = [
  { element: view.restoreConfirm, close: () => setState({ restoreConfirmOpen: false }) },
  { element: view.removeConfirm, close: () => setState({ removeConfirmOpen: false }) },
  { element: view.compatibilityConfirm, close: () => setState({ compatibilityQuestion: null }) },
  { element: view.deleteConfirm, close: () => setState({ deleteTarget: null }) },
  { element: view.installNewConfirm, close: () => setState({ installNewQuestion: null }) },
  { element: $(".import-dialog"), close: () => cancelImportDialog() },
  { element: $(".add-source-dialog"), close: () => setState({ addSourceDialog: null }) },
  { element: $(".link-dialog"), close: () => setState({ linkDialog: null }) },
  { element: $(".message-popup-overlay.message"), close: () => hideMessage() },
  { element: $(".download-progress-overlay"), close: null },
];
const shownAt = new Map();
let focusBeforeOverlay = null;

function restoreFocus(element) {
  if (element === null) return;
  if (canTakeFocus(element)) element.focus();
  else focusFallback();
}

export function topOverlay() {
  return overlays.findLast(({ element }) => !element.hidden);
}

function focusables(element) {
  return [...element.querySelectorAll("input, button:not([disabled]), [tabindex]")];
}

// While an overlay is open it is the only part of the page that takes clicks and keys: the
// overlay is all that stands between the user and a second install. `whenClear` runs once
// the last overlay has gone.
export function watchModality(whenClear) {
  onChange(
    [
      "restoreConfirmOpen",
      "removeConfirmOpen",
      "compatibilityQuestion",
      "importDialog",
      "deleteTarget",
      "installNewQuestion",
      "addSourceDialog",
      "linkDialog",
      "messageVisible",
      "isDownloading",
      "downloadPercent",
    ],
    () => renderModality(whenClear),
  );
  document.addEventListener("keydown", onOverlayKey);
}

function renderModality(whenClear) {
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
    whenClear();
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

export function closeOnDimmedClick(overlay, close) {
  overlay.addEventListener("click", (event) => {
    if (event.target !== overlay) return;
    if (performance.now() - shownAt.get(overlay) < DIMMED_CLICK_GUARD_MS) return;
    close();
  });
}

export function wireConfirmation(overlay, openKey, confirm) {
  const close = () => setState({ [openKey]: false });
  closeOnDimmedClick(overlay, close);
  overlay.querySelector(".message-popup-close").addEventListener("click", close);
  overlay.querySelector(".confirm-cancel").addEventListener("click", close);
  overlay.querySelector(".confirm-accept").addEventListener("click", confirm);
}

// A popup with one text field: ×, Cancel and a click on the dimmed page close it; Add and
// Enter in the field accept it.
export function wireFormDialog(dialog, field, close, accept) {
  closeOnDimmedClick(dialog, close);
  dialog.querySelector(".message-popup-close").addEventListener("click", close);
  dialog.querySelector(".confirm-cancel").addEventListener("click", close);
  dialog.querySelector(".confirm-accept").addEventListener("click", accept);
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") accept();
  });
}
