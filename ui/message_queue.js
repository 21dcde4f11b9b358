// SPDX-License-Identifier: MIT
// What the message popup shows, and until when. One timer at a time: a message never hides a
// newer one, a newer message replaces a passing one and gets its full time, and an error stays
// until it is dismissed, with what came after it waiting behind it. Timers are handed in, so
// node can test it without waiting.

export const MESSAGE_DURATION_MS = 5000;

export class MessageQueue {
  #show;
  #timers;
  #duration;
  #shown = null;
  #waiting = [];
  #timer = null;

  // `show(message)` is called with {text, error} or null whenever the popup changes.
  constructor(show, { timers = globalThis, duration = MESSAGE_DURATION_MS } = {}) {
    this.#show = show;
    this.#timers = timers;
    this.#duration = duration;
  }

  get shown() {
    return this.#shown;
  }

  push(text, { error = false } = {}) {
    const message = { text, error };
    if (!this.#shown?.error) {
      this.#display(message);
      return;
    }
    if (this.#waiting.at(-1)?.error === false) this.#waiting.pop();
    this.#waiting.push(message);
  }

  // The player closed the popup (or a passing message's time is over): the next waiting
  // message, if any, gets its full time.
  dismiss() {
    this.#display(this.#waiting.shift() ?? null);
  }

  #display(message) {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
    this.#shown = message;
    if (message !== null && !message.error) {
      this.#timer = this.#timers.setTimeout(() => this.dismiss(), this.#duration);
    }
    this.#show(message);
  }
}
