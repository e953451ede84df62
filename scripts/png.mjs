// The pixel-art texture scripts' shared pieces: an RGBA image with fixed-seed shading, the 64x64 skin layout's
// cuboid faces, and a PNG writer. Deterministic: the same drawing gives the same bytes.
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

/** RGBA 8-bit PNG of an image {width, height, px: Uint8Array}. */
export function encodePng({ width, height, px }) {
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

export const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));

/**
 * A transparent image with `set` and `rect` painters. Shaded pixels get fixed-seed noise of up to
 * ±`spread` steps of 3, so flat areas read as hand-shaded pixels.
 */
export function image(width, height, { seed, spread }) {
  const img = { width, height, px: new Uint8Array(width * height * 4) };
  let state = seed;
  img.noise = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return ((state >>> 16) % (2 * spread + 1)) - spread;
  };
  img.set = (x, y, [r, g, b], a = 255, shade = true) => {
    const n = shade ? img.noise() * 3 : 0;
    const i = (y * width + x) * 4;
    img.px[i] = Math.max(0, Math.min(255, r + n));
    img.px[i + 1] = Math.max(0, Math.min(255, g + n));
    img.px[i + 2] = Math.max(0, Math.min(255, b + n));
    img.px[i + 3] = a;
  };
  img.rect = (x, y, w, h, colour, shade = true) => {
    for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) img.set(i, j, colour, 255, shade);
  };
  return img;
}

// One cuboid of the skin layout: size w x h x d with its unwrapped faces starting at (u, v).
export function faces(u, v, w, h, d) {
  return {
    top: [u + d, v, w, d],
    bottom: [u + d + w, v, w, d],
    right: [u, v + d, d, h],
    front: [u + d, v + d, w, h],
    left: [u + d + w, v + d, d, h],
    back: [u + 2 * d + w, v + d, w, h],
  };
}

// Paints a limb or torso in horizontal bands (rows from the top of the side faces), same on every side.
export function banded(img, box, bands, capTop, capBottom) {
  for (const name of ['right', 'front', 'left', 'back']) {
    const [x, y, w, h] = box[name];
    let row = 0;
    for (const [rows, colour] of bands) {
      img.rect(x, y + row, w, Math.min(rows, h - row), colour);
      row += rows;
      if (row >= h) break;
    }
  }
  img.rect(...box.top, capTop);
  img.rect(...box.bottom, capBottom);
}
