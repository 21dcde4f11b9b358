// SPDX-License-Identifier: MIT
// One test's world: a Linux player's HOME with Steam in ~/.local/share/Steam and the settings
// folder, a second Steam library holding the game's Windows build, a working folder with the
// collection store, and the real program started through WebKitWebDriver on it.
import {
  chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from "node:fs";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { bundleText, unityBundle } from "./unity_bundle.mjs";
import { Driver, waitFor } from "./webdriver.mjs";

export const BUNDLE = "art-characters-shared-player_assets_all.bundle";
export const ORIGINAL = "the game's own boots";

// 2256 × 540 would be the real shape; a 4 × 1 picture shows whether it loaded just as well.
export const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAQAAAABCAIAAAB2XpiaAAAADUlEQVR4nGNQOhoHRwAgHwUVnYtg1wAAAABJRU5ErkJggg==",
  "base64",
);

export const DEFAULT_COLLECTIONS = [
  { name: "Classic Black", bundle: "classic black boots", preview: PNG },
  { name: "Gold Rush", bundle: "gold rush boots", preview: PNG },
  { name: "Restore", bundle: ORIGINAL },
];

export function binary() {
  const path = process.env.TORVANE_E2E_BINARY;
  if (!path) throw new Error("TORVANE_E2E_BINARY names the program under test");
  return path;
}

const WINDOW_MODULE = "torvane-gtk.so";

function placeExecutable(from, to) {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
    chmodSync(to, 0o755);
  }
}

function write(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}

export class World {
  // `store: "file"` puts a file where the collection store belongs, `store: "none"` leaves
  // it out. `configHome` sets XDG_CONFIG_HOME to a folder of the world. `home` names an empty
  // folder of the caller's to be the player's HOME, with the game in Steam's own library
  // there, so that the window shows the paths a player sees.
  constructor({ collections = DEFAULT_COLLECTIONS, selected, store, configHome = false, home } = {}) {
    this.root = mkdtempSync(join(tmpdir(), "torvane-e2e-"));
    this.home = home ?? join(this.root, "home");
    this.work = join(this.root, "work");
    this.store = join(this.work, "Collections");
    this.steam = join(this.home, ".local", "share", "Steam");
    this.library = home ? this.steam : join(this.root, "SteamLibrary");
    this.game = join(this.library, "steamapps", "common", "Football Manager 26", "fm_Data",
      "StreamingAssets", "aa", "StandaloneWindows64");
    this.configHome = configHome ? join(this.root, "config") : null;
    this.settings = join(this.configHome ?? join(this.home, ".config"), "Torvane-Selector");
    mkdirSync(this.work, { recursive: true });
    mkdirSync(join(this.root, "tmp"));
    // The window's socket for later starts lives here: each test has a window of its own.
    this.runtime = join(this.root, "run");
    mkdirSync(this.runtime, { mode: 0o700 });

    write(join(this.steam, "steamapps", "libraryfolders.vdf"),
      `"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"${this.steam}"\n\t}\n` +
      `\t"1"\n\t{\n\t\t"path"\t\t"${this.library}"\n\t}\n}\n`);
    write(join(this.game, BUNDLE), ORIGINAL);
    if (store === "file") {
      write(this.store, "not a folder");
    } else if (store !== "none") {
      mkdirSync(this.store);
      for (const { name, bundle, preview } of collections) {
        mkdirSync(join(this.store, name));
        // A text becomes a bundle for the game's build that carries it; bytes go in as given.
        if (bundle !== undefined) {
          write(join(this.store, name, BUNDLE), typeof bundle === "string" ? unityBundle(bundle) : bundle);
        }
        if (preview !== undefined) write(join(this.store, name, "preview.png"), preview);
      }
    }
    if (selected !== undefined) write(join(this.settings, "selected_collection.txt"), selected);

    // The desktop's opener is replaced by one that only notes what it was asked to open.
    this.opened = join(this.root, "opened.log");
    write(join(this.root, "bin", "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`);
    chmodSync(join(this.root, "bin", "xdg-open"), 0o755);

    // The program runs from the world's own folder, so no store beside the build's output
    // (such as the source tree's demo store) is found through the executable's folder.
    // The window module goes with it: the program loads it from its own folder.
    this.program = join(this.root, "app", "bin", "torvane");
    mkdirSync(dirname(this.program), { recursive: true });
    placeExecutable(binary(), this.program);
    placeExecutable(join(dirname(binary()), WINDOW_MODULE), join(dirname(this.program), WINDOW_MODULE));

    this.launcher = join(this.root, "torvane");
    write(this.launcher, [
      "#!/bin/sh",
      `cd '${this.work}' || exit 1`,
      "unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME",
      ...(this.configHome ? [`export XDG_CONFIG_HOME='${this.configHome}'`] : []),
      `export HOME='${this.home}' TMPDIR='${join(this.root, "tmp")}' PATH='${join(this.root, "bin")}':"$PATH"`,
      `export XDG_RUNTIME_DIR='${this.runtime}'`,
      `echo $$ > '${join(this.root, "pid")}'`,
      `exec '${this.program}' "$@" > '${join(this.root, "stdout.log")}' 2> '${join(this.root, "stderr.log")}'`,
      "",
    ].join("\n"));
    chmodSync(this.launcher, 0o755);
  }

  // Starts the program and waits until the page has finished its start-up load.
  async open({ ready = ".boot-card, .message-popup-overlay.message[open]" } = {}) {
    this.driver = await Driver.start();
    this.session = await this.driver.session(this.launcher);
    if (ready) {
      await waitFor(() => this.session.execute("return !!document.querySelector(arguments[0])", ready),
        { what: "the start-up load" });
    }
    return this.session;
  }

  // Starts the program once more, as the desktop does when a link is opened, and gives how
  // that start ended.
  startAgain(...args) {
    const env = { ...process.env, HOME: this.home, TMPDIR: join(this.root, "tmp"), XDG_RUNTIME_DIR: this.runtime };
    for (const name of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"]) delete env[name];
    return spawnSync(this.program, args, { cwd: this.work, env, encoding: "utf8", timeout: 30000 });
  }

  // The text the game's bundle carries (see unity_bundle.mjs), or its content as text.
  gameBundle() {
    return bundleText(readFileSync(join(this.game, BUNDLE)));
  }

  setting(name) {
    const path = join(this.settings, name);
    return existsSync(path) ? readFileSync(path, "utf8") : null;
  }

  stdout() {
    const path = join(this.root, "stdout.log");
    return existsSync(path) ? readFileSync(path, "utf8") : "";
  }

  // What the program asked the desktop to open, in order.
  openedAddresses() {
    return existsSync(this.opened) ? readFileSync(this.opened, "utf8").split("\n").filter(Boolean) : [];
  }

  pid() {
    return Number(readFileSync(join(this.root, "pid"), "utf8"));
  }

  // Whether the program still runs (a process its parent has not reaped yet counts as ended).
  running() {
    try {
      return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${this.pid()}/stat`, "utf8"));
    } catch {
      return false;
    }
  }

  async close() {
    await this.session?.close();
    await this.driver?.stop();
    try {
      process.kill(this.pid(), "SIGKILL");
    } catch {}
    rmSync(this.root, { recursive: true, force: true });
  }
}

// A world opened for one test and closed after it.
export async function openWorld(t, options) {
  const world = new World(options);
  t.after(() => world.close());
  await world.open(options);
  return world;
}

// Drops `paths` on the window as the desktop's drag and drop hands them over.
export function drop(session, paths) {
  return session.execute(
    "return window.webkit.messageHandlers.torvaneDrop.postMessage(JSON.stringify(arguments[0]))",
    paths,
  );
}
