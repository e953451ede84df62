#!/usr/bin/env node
// Draws the wardrobe's own default skin: original pixel art in the standard 64x64 skin layout (classic,
// 4-pixel arms), written as PNG beside this script. Deterministic: the same script gives the same bytes.
//   node assets/make-default-skin.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function encodePng(width, height, px) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // no filter
    Buffer.from(px.buffer, y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const SIZE = 64;
const px = new Uint8Array(SIZE * SIZE * 4);
let seed = 0x5eed42;
// Fixed-seed noise so flat areas read as hand-shaded pixels.
const noise = () => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return ((seed >>> 16) % 7) - 3;
};
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
function set(x, y, colour, shade = true) {
  const n = shade ? noise() * 3 : 0;
  const i = (y * SIZE + x) * 4;
  for (let k = 0; k < 3; k++) px[i + k] = Math.max(0, Math.min(255, colour[k] + n));
  px[i + 3] = 255;
}
function rect(x, y, w, h, colour, shade = true) {
  for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) set(i, j, colour, shade);
}

// One cuboid of the layout: size w x h x d with its unwrapped faces starting at (u, v).
function faces(u, v, w, h, d) {
  return {
    top: [u + d, v, w, d],
    bottom: [u + d + w, v, w, d],
    right: [u, v + d, d, h],
    front: [u + d, v + d, w, h],
    left: [u + d + w, v + d, d, h],
    back: [u + 2 * d + w, v + d, w, h],
  };
}

// Side faces in horizontal bands from the top, the same on all four sides.
function banded(box, bands, top, bottom) {
  for (const name of ['right', 'front', 'left', 'back']) {
    const [x, y, w, h] = box[name];
    let row = 0;
    for (const [rows, colour] of bands) {
      rect(x, y + row, w, Math.min(rows, h - row), colour);
      row += rows;
      if (row >= h) break;
    }
  }
  rect(...box.top, top);
  rect(...box.bottom, bottom);
}

// A traveller of the keep's road: ash-blond hair, slate cloak over a moss tunic, a gold clasp, dark boots.
const SKIN = hex('#d8a987');
const HAIR = hex('#c9b27c');
const CLOAK = hex('#4a5363');
const CLOAK_DARK = hex('#363d4a');
const TUNIC = hex('#5d7a4e');
const BELT = hex('#5b3a24');
const GOLD = hex('#e5b842');
const TROUSERS = hex('#3b3f46');
const BOOTS = hex('#2a211b');

const head = faces(0, 0, 8, 8, 8);
for (const name of ['right', 'front', 'left', 'back', 'bottom']) rect(...head[name], SKIN);
rect(...head.top, HAIR);
rect(...head.back, HAIR);
for (const name of ['right', 'left']) {
  const [x, y, w] = head[name];
  rect(x, y, w, 3, HAIR);
  rect(x + (name === 'right' ? 0 : w - 2), y + 3, 2, 2, HAIR);
}
const [fx, fy] = head.front;
rect(fx, fy, 8, 2, HAIR);
set(fx, fy + 2, HAIR);
set(fx + 7, fy + 2, HAIR);
for (const ex of [1, 5]) {
  set(fx + ex, fy + 4, hex('#f0f0f0'), false);
  set(fx + ex + 1, fy + 4, hex('#3d6e8f'), false);
}
rect(fx + 2, fy + 3, 2, 1, hex('#a88a5a'), false);
rect(fx + 4, fy + 3, 2, 1, hex('#a88a5a'), false);
rect(fx + 3, fy + 6, 2, 1, hex('#9a6450'), false);

const body = faces(16, 16, 8, 12, 4);
banded(
  body,
  [
    [2, CLOAK],
    [6, TUNIC],
    [1, BELT],
    [3, TUNIC],
  ],
  CLOAK,
  TUNIC,
);
// The cloak falls over the back and the sides; a gold clasp sits at the throat.
rect(...body.back, CLOAK);
rect(body.back[0], body.back[1] + 10, 8, 2, CLOAK_DARK);
for (const name of ['right', 'left']) rect(...body[name], CLOAK);
const [bx, by] = body.front;
rect(bx + 3, by + 1, 2, 2, GOLD, false);
set(bx + 4, by + 8, GOLD, false);

for (const [u, v] of [
  [40, 16],
  [32, 48],
]) {
  banded(
    faces(u, v, 4, 12, 4),
    [
      [4, CLOAK],
      [5, CLOAK_DARK],
      [1, GOLD],
      [2, SKIN],
    ],
    CLOAK,
    SKIN,
  );
}
for (const [u, v] of [
  [0, 16],
  [16, 48],
]) {
  banded(
    faces(u, v, 4, 12, 4),
    [
      [8, TROUSERS],
      [4, BOOTS],
    ],
    TROUSERS,
    BOOTS,
  );
}

const out = join(dirname(fileURLToPath(import.meta.url)), 'default-skin.png');
writeFileSync(out, encodePng(SIZE, SIZE, px));
console.log(out);
