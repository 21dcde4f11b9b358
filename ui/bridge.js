// SPDX-License-Identifier: MIT
// The page's one door to the shell. Every command, event, picture address and dialog the page
// uses goes through this module; nothing else touches the native message handler.
//
//   invoke(name, args)            -> Promise of the command's JSON result; rejects with a
//                                    CommandError: the failure's kind and its text, unchanged
//   listen(event, handler)        -> Promise of an unlisten function; handler({event, payload})
//   convertFileSrc(path)          -> "asset://localhost/<encodeURIComponent(path)>"
//   pickFolder({title, defaultPath}) -> Promise of the chosen folder's path, or null on cancel
//   pickFile({title})             -> Promise of the chosen collection file's path, or null
//   takeLinks()                   -> Promise of the one-click links that came before the page
//                                    was ready; later ones arrive as `add-link` events

const CHANNEL = "torvane";

function channel() {
  const handler = window.webkit?.messageHandlers?.[CHANNEL];
  if (!handler) throw new Error("the Torvane shell is not available");
  return handler;
}

// A command's failure as the core describes it. `kind` says what happened ("cancelled",
// "unreachable", "not_a_bundle", ... or "other"), so the page never reads the words;
// `message` is the text the player reads.
export class CommandError extends Error {
  constructor({ kind, message }) {
    super(message);
    this.name = "CommandError";
    this.kind = kind;
  }
}

// The shell answers every message with the JSON text {"ok": value} or
// {"error": {"kind": kind, "message": text}}.
async function send(message) {
  const answer = JSON.parse(await channel().postMessage(JSON.stringify(message)));
  if (Object.hasOwn(answer, "error")) throw new CommandError(answer.error);
  return answer.ok;
}

export function invoke(name, args = {}) {
  return send({ invoke: name, args });
}

const listeners = new Map();

export async function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  const entry = (payload) => handler({ event, payload });
  listeners.get(event).add(entry);
  return () => listeners.get(event).delete(entry);
}

// The shell calls this (through evaluate_javascript) for every event it delivers. A failing
// handler must not keep the others from their event.
function dispatch(event, payload) {
  for (const entry of [...(listeners.get(event) ?? [])]) {
    try {
      entry(payload);
    } catch (error) {
      console.error(`Listener for ${event} failed:`, error);
    }
  }
}
Object.defineProperty(window, "__torvaneDispatch", { value: dispatch });

export function convertFileSrc(path) {
  if (typeof path !== "string" || path === "") throw new TypeError("a file path is required");
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export function pickFolder({ title = "", defaultPath = "" } = {}) {
  return send({ pickFolder: { title, defaultPath } });
}

export function pickFile({ title = "" } = {}) {
  return send({ pickFile: { title } });
}

export function takeLinks() {
  return send({ takeLinks: true });
}
