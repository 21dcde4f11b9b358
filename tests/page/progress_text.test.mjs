// SPDX-License-Identifier: MIT
import assert from "node:assert/strict";
import { test } from "node:test";

import { formatDuration, progressDetail } from "../../ui/progress_text.js";

test("the detail line tells what the event knows", () => {
  const cases = [
    [{ downloaded: 250e6, total: 1.2e9, bytesPerSecond: 12.34e6, secondsLeft: 77 },
      "250.0 MB of 1.2 GB · 12.3 MB/s · about 1 min left"],
    [{ downloaded: 5e6, total: 0, bytesPerSecond: 1e6, secondsLeft: null }, "5.0 MB · 1.0 MB/s"],
    [{ downloaded: 1e6, total: 2e6, bytesPerSecond: 0, secondsLeft: null }, "1.0 MB of 2.0 MB"],
    [{ progress: 0, status: "starting", total: 10 }, ""],
  ];
  for (const [payload, expected] of cases) assert.equal(progressDetail(payload), expected);
});

test("times left read as a person would say them", () => {
  const cases = [[0.2, "1 s"], [12, "12 s"], [59.4, "59 s"], [180, "3 min"], [3599, "1 h"],
    [3900, "1 h 5 min"], [7200, "2 h"]];
  for (const [seconds, expected] of cases) assert.equal(formatDuration(seconds), expected, `${seconds} s`);
});
