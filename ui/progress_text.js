// SPDX-License-Identifier: MIT
// The line under the download's percentage: how much has arrived, how fast and how long
// the rest will take. Pure, so node can test it directly.

export function formatSize(bytes) {
  return bytes >= 1e9 ? `${(bytes / 1e9).toFixed(1)} GB` : `${(bytes / 1e6).toFixed(1)} MB`;
}

export function formatDuration(seconds) {
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const rest = minutes % 60;
  return rest === 0 ? `${Math.floor(minutes / 60)} h` : `${Math.floor(minutes / 60)} h ${rest} min`;
}

// "{done} of {total} · {speed}/s · about {time} left"; the parts the event cannot tell
// (no declared length, no speed yet) are left out.
export function progressDetail({ downloaded, total, bytesPerSecond, secondsLeft }) {
  if (typeof downloaded !== "number") return "";
  const parts = [total > 0 ? `${formatSize(downloaded)} of ${formatSize(total)}` : formatSize(downloaded)];
  if (bytesPerSecond > 0) parts.push(`${formatSize(bytesPerSecond)}/s`);
  if (typeof secondsLeft === "number") parts.push(`about ${formatDuration(secondsLeft)} left`);
  return parts.join(" · ");
}
