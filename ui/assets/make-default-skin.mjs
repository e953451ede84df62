#!/usr/bin/env node
// Draws the wardrobe's own default skin: original pixel art in the standard 64x64 skin layout (classic,
// 4-pixel arms), written as PNG beside this script. Deterministic: the same script gives the same bytes.
//   node assets/make-default-skin.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { banded as paintBanded, encodePng, faces, hex, image } from '../../scripts/png.mjs';

const SIZE = 64;
const img = image(SIZE, SIZE, { seed: 0x5eed42, spread: 3 });
const set = (x, y, colour, shade = true) => img.set(x, y, colour, 255, shade);
const rect = img.rect;
const banded = (box, bands, top, bottom) => paintBanded(img, box, bands, top, bottom);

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
writeFileSync(out, encodePng(img));
console.log(out);
