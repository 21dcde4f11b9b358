// SPDX-License-Identifier: MIT
// The progress overlay over a download or an import, and the events that move it.
import { invoke } from "./bridge.js";
import { closeDialog, openDialog } from "./dialogs.js";
import { $ } from "./dom.js";
import { progressDetail } from "./progress_text.js";
import { onChange, setState, state } from "./state.js";

const TITLES = { download: "Downloading Collection...", import: "Adding Collection..." };
const PROGRESS_CLEAR_DELAY_MS = 500;
// A quick import never flashes the progress overlay.
const IMPORT_OVERLAY_DELAY_MS = 300;

const view = {
  progress: $(".download-progress-overlay"),
  progressTrack: $(".download-progress-bar-container"),
  progressBar: $(".download-progress-bar"),
  progressText: $(".download-progress-text"),
  progressTitle: $(".download-progress-title"),
  progressActions: $(".download-progress-actions"),
  progressDetail: $(".download-progress-detail"),
  cancelDownload: $(".btn-cancel-download"),
};

onChange(["isDownloading", "downloadPercent", "downloadDetail", "progressKind"], () => {
  const percent = state.downloadPercent;
  if (state.isDownloading && percent !== null) openDialog(view.progress);
  else closeDialog(view.progress);
  if (percent === null) return;
  view.progressBar.style.width = `${percent}%`;
  view.progressText.textContent = `${percent}%`;
  view.progressDetail.textContent = state.downloadDetail;
  view.progressTitle.textContent = TITLES[state.progressKind];
  // An import cannot be cancelled halfway; it leaves nothing behind when it fails.
  view.progressActions.hidden = state.progressKind !== "download";
  view.progressTrack.setAttribute("aria-valuenow", String(percent));
});

// Opens the overlay at 0 % for a download that starts now.
export function startDownload(kind = "download") {
  setState({
    isDownloading: true,
    downloadPercent: 0,
    downloadDetail: "",
    progressKind: kind,
  });
}

export function endDownload() {
  setState({ isDownloading: false, downloadPercent: null });
}

// The job answers with a cancelled failure whatever step it was at, which closes the
// overlay like any other end.
export function cancelDownload() {
  invoke("cancel_download").catch((error) => {
    console.error("Error cancelling download:", error);
  });
}

export function onDownloadProgress(event) {
  const payload = event.payload;
  console.log("Download progress event:", payload);
  const patch = { downloadPercent: payload.progress };
  switch (payload.status) {
    case "starting":
      Object.assign(patch, { isDownloading: true, downloadPercent: 0 });
      break;
    case "downloading":
      patch.isDownloading = true;
      patch.downloadDetail = progressDetail(payload);
      break;
    case "completed":
      patch.isDownloading = false;
      // A new install may open the overlay within the delay; its 0 % must stay.
      setTimeout(() => {
        if (!state.isDownloading) setState({ downloadPercent: null });
      }, PROGRESS_CLEAR_DELAY_MS);
      break;
  }
  setState(patch);
}

// Opens the import's overlay once the import outlasts the delay; the answer closes it.
export function openImportProgress() {
  const timer = setTimeout(
    () => setState({ isDownloading: true, downloadPercent: 0, downloadDetail: "" }),
    IMPORT_OVERLAY_DELAY_MS,
  );
  setState({ progressKind: "import" });
  return () => {
    clearTimeout(timer);
    setState({ isDownloading: false, downloadPercent: null, progressKind: "download" });
  };
}

export function onImportProgress(event) {
  const { status, progress } = event.payload;
  if (status === "importing" && state.progressKind === "import" && state.isDownloading) {
    setState({ downloadPercent: progress });
  }
}
