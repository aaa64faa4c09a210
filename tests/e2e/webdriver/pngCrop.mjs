// A rectangle cut out of a PNG (what weston's screenshooter writes), written as a PNG of its own:
// enough to keep a window's part of a screenshot of the whole output.
import { PNG } from "pngjs";

// The part of `png` from (x, y), `width` by `height` pixels, as a PNG.
export function cropPng(png, { x, y, width, height }) {
  const image = PNG.sync.read(png);
  if (x < 0 || y < 0 || x + width > image.width || y + height > image.height)
    throw new Error(`${width}×${height} at (${x}, ${y}) lies outside the ${image.width}×${image.height} image`);
  const part = new PNG({ width, height });
  PNG.bitblt(image, part, x, y, width, height, 0, 0);
  return PNG.sync.write(part);
}
