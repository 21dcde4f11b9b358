// SPDX-License-Identifier: MIT
// The message popup: one line the page tells the player, through one queue (message_queue.js).
import { invoke } from "./bridge.js";
import { closeDialog, openDialog } from "./dialogs.js";
import { $, setBreakableText } from "./dom.js";
import { MessageQueue } from "./message_queue.js";

const view = {
  dialog: $(".message-popup-overlay.message"),
  text: $(".message-text"),
};

// The queue's clock. The end-to-end tests put a clock of their own here, so that they never
// wait on the real one.
export const timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (id) => clearTimeout(id),
};

const queue = new MessageQueue(render, { timers });

// A passing message is a status; an error is an alert, read out at once.
function render(message) {
  if (message === null) {
    closeDialog(view.dialog);
    return;
  }
  view.text.setAttribute("role", message.error ? "alert" : "status");
  setBreakableText(view.text, message.text);
  if (view.dialog.open) return;
  openDialog(view.dialog).then(() => {
    // Closed by the player rather than by the queue: the next message's turn.
    if (queue.shown !== null) queue.dismiss();
  });
}

// A message that hides on its own after a few seconds.
export function showMessage(text) {
  queue.push(text);
}

// An error, which stays until the player closes it.
export function showError(text) {
  queue.push(text, { error: true });
}

// A job's failure: a cancel the player asked for passes as a message, anything else stays
// as an error.
export function showFailure(error) {
  if (error.kind === "cancelled") showMessage(error.message);
  else showError(`Error: ${error.message}`);
}

// What the desktop could not open is said in the popup: otherwise the click does nothing
// visible.
export async function openOutside(command, args, errorLabel) {
  try {
    await invoke(command, args);
  } catch (error) {
    console.error(errorLabel, error);
    showError(error.message);
  }
}
