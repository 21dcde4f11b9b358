// SPDX-License-Identifier: MIT
// The page's one state object and the only function that changes it. Each part of the page
// registers the keys it shows; a change redraws only the parts whose keys changed.

export const state = {
  collections: [],
  // The store's folder, asked for only when it holds no collection.
  collectionsDirectory: null,
  selectedCollection: null,
  installDirectory: "",
  displayPath: "",
  appVersion: "",
  updateResult: null,
  isDownloading: false,
  downloadPercent: null,
  downloadDetail: "",
  // What the game folder holds (get_install_status), or null until it is known.
  installStatus: null,
  // The "replaced" status the user dismissed; the banner returns only for a new one.
  dismissedReplacement: null,
  // What the progress overlay follows: "download" (with its Cancel) or "import".
  progressKind: "download",
  // The user's own store, the one collections are added to and deleted from; its cards
  // carry a "Delete" action.
  userStore: null,
  // Files are being dragged over the window.
  filesOver: false,
  // One-click links (or their refusals) waiting until nothing else is on screen.
  waitingLinks: [],
  // Set from an install's click until its check has answered, so a second click starts
  // nothing while no popup covers the window yet.
  checkingCollection: false,
  // Installs and additions running now, an addition until its popup has its answer. The
  // progress overlay closes at the download's end while the job goes on (backup, copy,
  // import), so links wait on this count.
  runningJobs: 0,
  // What check_collection_updates answered, by collection name.
  collectionUpdates: {},
  // get_collection_versions of each collection of the user's store, by name.
  collectionVersions: {},
};

const renderers = [];

export function onChange(keys, render) {
  renderers.push([keys, render]);
}

export function setState(patch) {
  const changed = Object.keys(patch).filter((key) => !Object.is(state[key], patch[key]));
  Object.assign(state, patch);
  for (const [keys, render] of renderers) {
    if (keys.some((key) => changed.includes(key))) render();
  }
}

export function renderAll() {
  for (const [, render] of renderers) render();
}

export async function whileBusy(job) {
  setState({ runningJobs: state.runningJobs + 1 });
  try {
    return await job();
  } finally {
    setState({ runningJobs: state.runningJobs - 1 });
  }
}
