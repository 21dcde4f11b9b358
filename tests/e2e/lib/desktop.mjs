// SPDX-License-Identifier: MIT
// A person's mouse on the real X display, for what WebDriver's simulated input does not
// reproduce: a double click is two presses the toolkit itself counts as one gesture.
import { execFileSync } from "node:child_process";

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// Double-clicks the middle of the element `css` in the window of the program `world` runs.
export async function doubleClick(world, session, css) {
  const window = xdotool("search", "--pid", String(world.pid()), "--name", "^Torvane$").split("\n")[0];
  const { x, y } = await session.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, css);
  xdotool("mousemove", "--window", window, "--sync", String(x), String(y));
  xdotool("click", "--repeat", "2", "--delay", "60", "1");
}
