// Edited images and palette files for the packing tests, made from the
// program's own: BMPs with pixels moved off the palette, an RGB PNG with
// colours moved within it, files that are no page image at all, palette
// files with entries moved; and a reader of indexed PNGs, for the palette's.
import { fflate } from './harness.mjs';

const side = 256;

// The pixels of one of the program's BMPs: red, green, blue, top row first.
export function bmpPixels(bmp) {
  const start = bmp.readUInt32LE(10);
  const rgb = new Uint8Array(side * side * 3);
  for (let y = 0; y < side; ++y) {
    const row = start + (side - 1 - y) * side * 3; // stored bottom-up
    for (let x = 0; x < side; ++x) {
      const from = row + 3 * x;
      rgb.set([bmp[from + 2], bmp[from + 1], bmp[from]], 3 * (y * side + x));
    }
  }
  return rgb;
}

// The BMP with every seventh byte of its pixels changed a little: colours
// off the palette, which take the nearest ones.
export function offPalette(bmp) {
  const edited = Buffer.from(bmp);
  for (let i = edited.readUInt32LE(10); i < edited.length; i += 7) edited[i] ^= 2;
  return edited;
}

// The BMP with every pixel blended halfway to mid grey: whole areas of
// colours between the palette's, which dithering spreads over its nearest ones
// (a pixel here and there off the palette, as offPalette makes, it leaves
// as the nearest colour does).
export function washedOut(bmp) {
  const edited = Buffer.from(bmp);
  for (let i = edited.readUInt32LE(10); i < edited.length; ++i) edited[i] = (edited[i] + 128) >> 1;
  return edited;
}

// The pixels with the top left quarter painted from the bottom right one:
// colours of the palette, in new places.
export function moved(rgb) {
  const edited = Uint8Array.from(rgb);
  for (let y = 0; y < side / 2; ++y) {
    for (let x = 0; x < side / 2; ++x) {
      const from = 3 * ((y + side / 2) * side + x + side / 2);
      edited.set(rgb.subarray(from, from + 3), 3 * (y * side + x));
    }
  }
  return edited;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// A 24-bit RGB PNG of the pixels, as a paint program saves an edited page
// (or, `width` pixels square, a palette.png).
export function rgbPng(rgb, width = side) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(width, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, truecolour
  const row = width * 3;
  const rows = new Uint8Array(width * (1 + row));
  for (let y = 0; y < width; ++y) rows.set(rgb.subarray(y * row, (y + 1) * row), y * (1 + row) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', fflate.zlibSync(rows)),
    chunk('IEND', new Uint8Array(0)),
  ]);
}

// A well-formed BMP of 16 x 16 pixels: not a page's size.
export function smallBmp() {
  const out = Buffer.alloc(54 + 16 * 16 * 3);
  out.write('BM', 0, 'latin1');
  out.writeUInt32LE(out.length, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(16, 18);
  out.writeInt32LE(16, 22);
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  return out;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// What an 8-bit PNG of one channel (indexed or grey) holds, as a paint
// program reads it: its header's fields, its PLTE and its indices, the rows
// unfiltered, top row first. Throws at a chunk whose CRC is wrong.
export function readPng(png) {
  const file = Buffer.from(png);
  if (!file.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    throw new Error('not a PNG');
  }
  let header = null;
  let palette = null;
  const data = [];
  for (let at = 8; at < file.length;) {
    const length = file.readUInt32BE(at);
    const type = file.toString('latin1', at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (crc32(file.subarray(at + 4, at + 8 + length)) !== file.readUInt32BE(at + 8 + length)) {
      throw new Error(`bad CRC in ${type}`);
    }
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colourType: body[9],
        interlace: body[12] };
    } else if (type === 'PLTE') {
      palette = Buffer.from(body);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  if (header.depth !== 8 || header.interlace !== 0) throw new Error('not an 8-bit, non-interlaced PNG');
  const { width, height } = header;
  const rows = fflate.unzlibSync(Buffer.concat(data));
  const indices = new Uint8Array(width * height);
  let above = new Uint8Array(width);
  for (let y = 0; y < height; ++y) {
    const filter = rows[y * (width + 1)];
    if (filter > 4) throw new Error(`filter ${filter} in row ${y}`);
    const line = rows.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    const row = new Uint8Array(width);
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? row[x - 1] : 0;
      const b = above[x];
      const c = x > 0 ? above[x - 1] : 0;
      row[x] = line[x] + [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
    }
    indices.set(row, y * width);
    above = row;
  }
  return { ...header, palette, indices };
}

// A palette entry's colour moved by one level in each component (4, the
// step of the source's levels): a colour a level shows exactly. With
// `off`, that much further: a colour no level shows, packed as the nearest.
export function movedColour(rgb, off = 0) {
  return rgb.map((component) => ((component + 4) & 0xfc) + off);
}

// GIMP's palette as --palette writes it, entry i's colour given by
// `colour(i, [red, green, blue])`, the other lines as they were.
export function editedGpl(gpl, colour) {
  const component = (value) => String(value).padStart(3);
  const lines = Buffer.from(gpl).toString('latin1').split('\n').map((line) => {
    const entry = /^ *(\d+) +(\d+) +(\d+)\t(\d+)$/.exec(line);
    if (!entry) return line;
    const index = Number(entry[4]);
    return `${colour(index, entry.slice(1, 4).map(Number)).map(component).join(' ')}\t${index}`;
  });
  return Buffer.from(lines.join('\n'), 'latin1');
}

// The colour table (.act, 768 bytes) likewise.
export function editedAct(act, colour) {
  const edited = Buffer.from(act);
  for (let i = 0; i < 256; ++i) edited.set(colour(i, [...act.subarray(3 * i, 3 * i + 3)]), 3 * i);
  return edited;
}
