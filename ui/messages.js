// SPDX-License-Identifier: MIT
// The message popup: one line the page tells the player.
import { invoke } from "./bridge.js";
import { $ } from "./dom.js";
import { onChange, setState, state } from "./state.js";

const MESSAGE_DURATION_MS = 5000;

const view = {
  message: $(".message-popup-overlay.message"),
  messageText: $(".message-text"),
};

onChange(["messageText", "messageVisible"], () => {
  view.messageText.textContent = state.messageText;
  view.message.hidden = !state.messageVisible;
});

// Every message hides 5 s after it was shown; a later message does not extend
// an earlier one's time.
export function showMessage(text) {
  setState({ messageText: text, messageVisible: true });
  setTimeout(hideMessage, MESSAGE_DURATION_MS);
}

export function hideMessage() {
  setState({ messageVisible: false });
}

// What the desktop could not open is said in the popup: otherwise the click does nothing
// visible.
export async function openOutside(command, args, errorLabel) {
  try {
    await invoke(command, args);
  } catch (error) {
    console.error(errorLabel, error);
    showMessage(String(error));
  }
}
