// SPDX-License-Identifier: MIT
// Local HTTP servers on the fixed 127.0.0.1 ports that the test build's settings name.
import { createServer } from "node:http";
import { setTimeout as sleep } from "node:timers/promises";

export const UPDATE_PORT = Number(process.env.E2E_UPDATE_PORT ?? 47181);
export const DOWNLOAD_PORT = Number(process.env.E2E_DOWNLOAD_PORT ?? 47182);

// Serves `handler` on `port` for the rest of test `t`; gives the requests it saw.
export async function serve(t, port, handler) {
  const requests = [];
  const sockets = new Set();
  const server = createServer((request, response) => {
    requests.push(request.url);
    handler(request, response);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  t.after(() => new Promise((resolve) => {
    for (const socket of sockets) socket.destroy();
    server.close(resolve);
  }));
  return requests;
}

export function bundleBytes(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = i % 251;
  return bytes;
}

// Sends `bytes` in `chunks` pieces, `pause` ms apart; with `stallAfter`, stops for good after
// that many pieces without ending the answer.
export function slowFile(bytes, { chunks = 10, pause = 150, stallAfter } = {}) {
  return async (request, response) => {
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
    const piece = Math.ceil(bytes.length / chunks);
    for (let i = 0; i < chunks; i++) {
      if (i === stallAfter) return;
      response.write(bytes.subarray(i * piece, (i + 1) * piece));
      await sleep(pause);
    }
    response.end();
  };
}

// The gist page of the update check, with the update document in its content field.
export function gistPage(document) {
  return (request, response) => {
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(`<html><body><textarea name="gist[content]" class="file">${JSON.stringify(document)}</textarea></body></html>`);
  };
}
