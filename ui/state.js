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
  messageText: "",
  messageVisible: false,
  isDownloading: false,
  // The user pressed Cancel during the running install: its failure is then the cancel
  // itself, told as it stands rather than as an error.
  cancelRequested: false,
  downloadPercent: null,
  downloadDetail: "",
  restoreConfirmOpen: false,
  removeConfirmOpen: false,
  // The install waiting for the user's answer, {collectionName, reason}, when
  // check_collection found the collection unfit for the game; null otherwise.
  compatibilityQuestion: null,
  // What the game folder holds (get_install_status), or null until it is known.
  installStatus: null,
  // The "replaced" status the user dismissed; the banner returns only for a new one.
  dismissedReplacement: null,
  // What the progress overlay follows: "download" (with its Cancel) or "import".
  progressKind: "download",
  // The user's own store, the one collections are added to and deleted from; its cards
  // carry a "Delete" action.
  userStore: null,
  // The add popup: {phase: "choose" | "confirm", path, name, entries ({entry, system}),
  // added, bundle, previewPath, error}, or null while closed.
  importDialog: null,
  // The collection whose deletion waits for confirmation.
  deleteTarget: null,
  // The Add Collection popup with its address field: {url, error}, or null while closed.
  addSourceDialog: null,
  // The one-click link on screen ({url, host, name, sha256}), or null.
  linkDialog: null,
  // One-click links (or their refusals) waiting until nothing else is on screen.
  waitingLinks: [],
  // Set from an install's click until its check has answered, so a second click starts
  // nothing while no overlay covers the window yet.
  checkingCollection: false,
  // Installs, imports and additions running now. The progress overlay closes at the
  // download's end while the job goes on (backup, copy, import), so links wait on this count.
  runningJobs: 0,
  // What check_collection_updates answered, by collection name.
  collectionUpdates: {},
  // get_collection_versions of each collection of the user's store, by name.
  collectionVersions: {},
  // The collection whose new version may be installed now, asked after an update or a
  // roll back of the collection in the game; null otherwise.
  installNewQuestion: null,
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
