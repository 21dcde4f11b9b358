// SPDX-License-Identifier: MIT
// Writes small uncompressed UnityFS bundles: one block, one serialized file carrying a Unity
// version and a target platform, followed by a text that says what the bundle stands for.
// The text can be read back, so a test sees which collection ended up in the game.

const SIGNATURE = "UnityFS";
// Between the serialized file's identity and the text.
const TEXT_MARK = Buffer.from("\0torvane-text\0");

export const WINDOWS64 = 19;
export const MACOS = 2;
export const UNITY = "6000.0.52f1";

function u32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(value);
  return b;
}

function u64(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(value));
  return b;
}

function cstring(text) {
  return Buffer.concat([Buffer.from(text, "utf8"), Buffer.alloc(1)]);
}

function align16(buffer) {
  return Buffer.concat([buffer, Buffer.alloc((16 - (buffer.length % 16)) % 16)]);
}

export function unityBundle(text, { platform = WINDOWS64, unity = UNITY } = {}) {
  const platformBytes = Buffer.alloc(4);
  platformBytes.writeInt32LE(platform);
  const serialized = Buffer.concat([
    u32(0), u32(0), u32(22), u32(0), Buffer.from([0, 0, 0, 0]),  // version 22, little-endian
    u32(0), u64(0), u64(0), u64(0),
    cstring(unity), platformBytes, TEXT_MARK, Buffer.from(text, "utf8"),
  ]);
  const blockInfo = Buffer.concat([
    Buffer.alloc(16),  // hash
    u32(1), u32(serialized.length), u32(serialized.length), Buffer.from([0, 0]),
    u32(1), u64(0), u64(serialized.length), u32(4), cstring("CAB-torvane"),
  ]);
  const header = (size) => Buffer.concat([
    cstring(SIGNATURE), u32(8), cstring("5.x.x"), cstring(unity),
    u64(size), u32(blockInfo.length), u32(blockInfo.length), u32(0x40),
  ]);
  const size = align16(header(0)).length + blockInfo.length + serialized.length;
  return Buffer.concat([align16(header(size)), blockInfo, serialized]);
}

// The text of a bundle written by unityBundle; any other file's content as text.
export function bundleText(content) {
  const buffer = Buffer.from(content);
  const mark = buffer.indexOf(TEXT_MARK);
  if (buffer.subarray(0, SIGNATURE.length).toString() !== SIGNATURE || mark < 0) {
    return buffer.toString("utf8");
  }
  return buffer.subarray(mark + TEXT_MARK.length).toString("utf8");
}
