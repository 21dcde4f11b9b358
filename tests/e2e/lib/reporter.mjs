// SPDX-License-Identifier: MIT
// The suite's test reporter: a line per test as it ends, then every failure again with its
// error at the very end, where a log cut short in the middle still shows it.
import { inspect } from "node:util";

function describe(error) {
  const cause = error?.cause ?? error;
  return inspect(cause, { depth: 4 }).replace(/^/gm, "    ");
}

export default async function* reporter(source) {
  const failures = [];
  let passed = 0;
  for await (const { type, data } of source) {
    if (type === "test:stdout" || type === "test:stderr") {
      yield data.message;
    } else if (type === "test:pass" && data.details?.type !== "suite") {
      passed += 1;
      yield `ok - ${data.name} (${Math.round(data.details.duration_ms)} ms)\n`;
    } else if (type === "test:fail" && data.details?.type !== "suite") {
      failures.push(data);
      yield `not ok - ${data.name}\n${describe(data.details.error)}\n`;
    }
  }
  yield `\n${passed} passed, ${failures.length} failed\n`;
  for (const failure of failures) {
    yield `\nFAILED: ${failure.name} (${failure.file ?? "?"})\n${describe(failure.details.error)}\n`;
  }
}
