// SPDX-License-Identifier: MIT
// A small W3C WebDriver client over fetch, for WebKitWebDriver driving the real program.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(condition, { timeout = 10000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await condition();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

export class WebDriverError extends Error {}

export class Driver {
  static async start({ env = process.env } = {}) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "ignore", "inherit"],
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor(() => driver.request("GET", "/status").then((status) => status.ready), {
      what: "WebKitWebDriver",
    });
    return driver;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  async request(method, path, body, { timeout } = {}) {
    const response = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: timeout === undefined ? undefined : AbortSignal.timeout(timeout),
    });
    const { value } = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${path}: ${value.error}: ${value.message}`);
    return value;
  }

  // Starts the program (the wrapper script `binary`) under automation. WebKitWebDriver waits
  // for ever on a program that ends before its window opens, so the start has a time limit.
  async session(binary) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } },
      },
    }, { timeout: 60_000 });
    return new Session(this, value.sessionId);
  }

  async stop() {
    this.child.kill("SIGTERM");
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  request(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  execute(script, ...args) {
    return this.request("POST", "/execute/sync", { script, args });
  }

  // `script` is the body of an async function; the last argument of `arguments` is unused.
  executeAsync(body, ...args) {
    return this.request("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
               (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
                 .then(done, (error) => done({ scriptError: String(error) }));`,
      args,
    });
  }

  async find(css) {
    const found = await this.request("POST", "/element", { using: "css selector", value: css });
    return found[ELEMENT];
  }

  async findAll(css) {
    const found = await this.request("POST", "/elements", { using: "css selector", value: css });
    return found.map((element) => element[ELEMENT]);
  }

  async click(css) {
    const element = await waitFor(() => this.find(css).catch(() => null), { what: css });
    await this.request("POST", `/element/${element}/click`, {});
  }

  // The state of the page as a person sees it, read in one script run.
  text(css) {
    return this.execute(`const e = document.querySelector(arguments[0]);
                         return e ? e.textContent.trim().replace(/\\s+/g, " ") : null;`, css);
  }

  visible(css) {
    return this.execute(`const e = document.querySelector(arguments[0]);
                         if (!e) return false;
                         const r = e.getBoundingClientRect();
                         return getComputedStyle(e).display !== "none" &&
                                getComputedStyle(e).visibility !== "hidden" &&
                                r.width > 0 && r.height > 0;`, css);
  }

  waitForText(css, expected, options = {}) {
    return waitFor(async () => {
      const text = await this.text(css);
      return (expected instanceof RegExp ? expected.test(text ?? "") : text === expected) && text;
    }, { what: `${css} to read ${expected}`, ...options });
  }

  // Records, at every change of the page, what each watched element shows: its text while it
  // is drawn, null while it is not. `recorded()` gives the changes with their times (ms).
  async record(watch) {
    await this.execute(`
      const watch = arguments[0];
      const changes = (window.__torvaneChanges = []);
      const look = () => {
        const now = { t: performance.now() };
        for (const [name, css] of Object.entries(watch)) {
          const e = document.querySelector(css);
          now[name] = e && e.getClientRects().length > 0 ? e.textContent.trim().replace(/\\s+/g, " ") : null;
        }
        const last = changes.at(-1);
        if (!last || Object.keys(watch).some((name) => last[name] !== now[name])) changes.push(now);
      };
      look();
      new MutationObserver(look).observe(document.documentElement,
        { subtree: true, attributes: true, childList: true, characterData: true });`, watch);
  }

  recorded() {
    return this.execute("return window.__torvaneChanges");
  }

  async setWindowSize(width, height) {
    return this.request("POST", "/window/rect", { width, height });
  }

  windowRect() {
    return this.request("GET", "/window/rect");
  }

  async close() {
    await this.request("DELETE", "").catch(() => {});
  }
}
