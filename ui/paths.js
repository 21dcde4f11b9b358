// SPDX-License-Identifier: MIT
// Pure helpers that turn the core's paths into what the page shows and loads.
// They touch no DOM and no bridge, so node can test them directly.

// The footer names the game folder, not the asset folder deep inside it. Only
// backslash paths are cut; a "/" path (the macOS asset folder) passes unchanged.
export function shortenInstallPath(path) {
  let shown = cutFrom(path, /\\fm_Data/i);
  shown = cutFrom(shown, /\\StandaloneWindows64/i);
  const game = /^[\s\S]+\\Football Manager 26/i.exec(shown);
  return game ? game[0] : shown;
}

function cutFrom(text, pattern) {
  const at = text.search(pattern);
  return at === -1 ? text : text.slice(0, at);
}

// An empty source keeps the preview box empty without requesting anything.
// `convertFileSrc` is the shell's converter; when it cannot convert, the
// picture is still addressed as a plain file.
export function toPreviewUrl(previewPath, convertFileSrc) {
  if (!previewPath) return "";
  try {
    return convertFileSrc(previewPath);
  } catch {
    return "file://" + previewPath.replaceAll("\\", "/");
  }
}

// The pieces of a text that a line may end after: each ends with a "/" or "\" (the last may
// not), so that a path wraps between its folders, never inside a name.
export function splitAfterSeparators(text) {
  return text.split(/(?<=[\\/])/);
}
