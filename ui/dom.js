// SPDX-License-Identifier: MIT
// Small helpers every part of the page uses on its elements.
import { convertFileSrc } from "./bridge.js";
import { splitAfterSeparators, toPreviewUrl } from "./paths.js";

export const $ = (selector) => document.querySelector(selector);

// A double click is one action: its second click would undo the first (deselect a card,
// open a popup twice).
export function singleClick(handler) {
  return (event) => {
    if (event.detail > 1) return;
    handler(event);
  };
}

export function canTakeFocus(element) {
  return element?.isConnected && !element.disabled && element.getClientRects().length > 0;
}

export function previewUrl(previewPath) {
  return toPreviewUrl(previewPath, convertFileSrc);
}

// A text that may hold a long path wraps after the path's separators rather than inside a
// folder name.
export function setBreakableText(element, text) {
  element.replaceChildren(
    ...splitAfterSeparators(text).flatMap((part) => [part, document.createElement("wbr")]),
  );
}
