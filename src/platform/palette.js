// The 16 colours of the graphics screen as 0xRRGGBB, as the native backends
// have them (surface.h): one script for the page and the explorer, placed
// before both.
'use strict';
const ECHOLAB_PALETTE = Object.freeze([
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
]);
// The same colours as a canvas stores a pixel (bytes R, G, B, A in memory),
// one word each, to fill an ImageData through a Uint32Array of its bytes.
const ECHOLAB_PIXEL_WORDS = (() => {
  const words = new Uint32Array(ECHOLAB_PALETTE.length);
  ECHOLAB_PALETTE.forEach((c, i) => {
    new Uint8Array(words.buffer, i * 4, 4).set([c >> 16, (c >> 8) & 0xff, c & 0xff, 255]);
  });
  return words;
})();
