// SPDX-License-Identifier: MIT
// Small helpers every part of the page uses on its elements.

export const $ = (selector) => document.querySelector(selector);

// A double click is one action: its second click would undo the first (deselect a card,
// close the popup it opened).
export function singleClick(handler) {
  return (event) => {
    if (event.detail > 1) return;
    handler(event);
  };
}

export function canTakeFocus(element) {
  return element?.isConnected && !element.disabled && element.getClientRects().length > 0;
}
