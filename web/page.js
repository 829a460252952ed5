'use strict';
// The page's glue and UI. Files are read with the File API and their bytes
// handed to the converter's own code, compiled to WebAssembly
// (web/vexapage_wasm.cpp): it writes every image, packs every source and
// words every message. Zips are made by fflate, inlined beside this script.

const PACK_PACKED = 0;
const PACK_UNCHANGED = 1;
// The most pages a source's count field holds, as --pages takes them.
const MOST_PAGES = 0x7fffffff;
// Pages read from a source at a time: few reads, little memory, and the
// pages of one read shown while the next are made.
const PAGES_PER_READ = 8;
// Runs of pages being written at once: enough to keep the helpers busy.
const RUNS_AT_ONCE = 8;
// A zip's bytes are gathered into Blobs of this size as it is made.
const ZIP_PART_SIZE = 16 << 20;
// The edited images a choice lists by name, the rest as "…".
const CHOSEN_LISTED = 8;

const converter = vexapageModule();

// ---- helpers that make PNG pages in parallel ------------------------------
//
// Each runs its own copy of the same module (the factory's own source
// text, run in a worker made from a blob: URL) and writes the PNG files of
// the pages it is sent. Without workers the page writes them itself.

function helperMain() {
  const module = vexapageModule();
  self.onmessage = async ({ data }) => {
    const m = await module;
    const header = copyIn(m, data.header);
    const name = stringIn(m, '');
    const source = m._vexapage_open_source(header, data.header.length, data.fileSize, name);
    m._free(header);
    m._free(name);
    takeMessages(m); // the page's own module reports on the source
    const pages = copyIn(m, new Uint8Array(data.pages));
    // Each PNG goes back as an array handed over without a copy. Not as a
    // Blob: a Blob's bytes stay until its object here is collected, and
    // this thread's heap, of a few small objects, is seldom collected.
    const pngs = [];
    for (let i = 0; i < data.count; ++i) {
      const image = m._vexapage_write_image(source, pages + i * data.pageSize, data.format);
      pngs.push(copyOut(m, image, m._vexapage_image_size(source)));
    }
    m._free(pages);
    m._vexapage_close_source(source);
    self.postMessage({ id: data.id, pngs }, pngs.map((png) => png.buffer));
  };
}

function startHelpers() {
  const count = Math.min(Math.max((navigator.hardwareConcurrency || 1) - 1, 1), 4);
  const code = ['var _scriptDir;', `var vexapageModule = ${vexapageModule};`,
    copyIn, stringIn, copyOut, takeMessages, `(${helperMain})();`].join('\n');
  const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  const helpers = [];
  try {
    for (let i = 0; i < count; ++i) helpers.push({ worker: new Worker(url), busy: 0 });
  } catch {
    return []; // no workers here: the page writes the pages itself
  }
  const waiting = new Map();
  let next = 0;
  // A helper that fails fails them all: the page goes on by itself.
  const fail = () => {
    for (const helper of helpers) helper.worker.terminate();
    helpers.length = 0;
    for (const job of waiting.values()) job.reject(new Error('a helper failed'));
    waiting.clear();
  };
  for (const helper of helpers) {
    helper.worker.onmessage = ({ data }) => {
      helper.busy -= 1;
      waiting.get(data.id).resolve(data.pngs);
      waiting.delete(data.id);
    };
    helper.worker.onerror = fail;
  }
  // Sends `job` to the least busy helper; resolves to the PNGs' bytes.
  helpers.write = (job) => new Promise((resolve, reject) => {
    if (helpers.length === 0) throw new Error('no helpers');
    const helper = helpers.reduce((a, b) => (b.busy < a.busy ? b : a));
    helper.busy += 1;
    const id = next++;
    waiting.set(id, { resolve, reject });
    helper.worker.postMessage({ ...job, id }, [job.pages]);
  });
  return helpers;
}

const helpers = startHelpers();

// ---- the module's memory ---------------------------------------------------

function copyIn(m, bytes) {
  const pointer = m._malloc(Math.max(bytes.length, 1));
  m.HEAPU8.set(bytes, pointer);
  return pointer;
}

function stringIn(m, text) {
  const size = m.lengthBytesUTF8(text) + 1;
  const pointer = m._malloc(size);
  m.stringToUTF8(text, pointer, size);
  return pointer;
}

function copyOut(m, pointer, size) {
  return m.HEAPU8.slice(pointer, pointer + size);
}

// Files for the pack, laid out as it takes them (web_files in
// vexapage_wasm.cpp): five 32-bit words, the row count and where each
// column starts, then the columns; each row { number, name, bytes }. Every
// pointer made is given to `keep`, to be freed. A pointer is made before
// it is stored: a malloc may grow the memory, and so replace HEAPU32.
function filesIn(m, rows, keep) {
  const table = keep(m._malloc((5 + 4 * rows.length) * 4));
  const column = (c) => table + (5 + c * rows.length) * 4;
  m.HEAPU32.set([rows.length, column(0), column(1), column(2), column(3)], table / 4);
  rows.forEach(({ number, name, bytes }, i) => {
    const file = keep(copyIn(m, bytes));
    const shownName = keep(stringIn(m, name));
    const at = (c) => column(c) / 4 + i;
    m.HEAPU32[at(0)] = number;
    m.HEAPU32[at(1)] = file;
    m.HEAPU32[at(2)] = bytes.length;
    m.HEAPU32[at(3)] = shownName;
  });
  return table;
}

// The lines the converter reported since the last call.
function takeMessages(m) {
  const pointer = m._vexapage_take_messages();
  const text = m.UTF8ToString(pointer);
  m._free(pointer);
  return text.split('\n').filter((line) => line !== '');
}

// Opens in the module the source whose pages are in `pages` (a File or
// Blob of `size` bytes), from its `header`, named `name`: a view of its
// pages, with its handle, the pages it holds whole and the lines reported
// on it. `closed` once let go (closePages), for the work under way on it.
function openPages(m, pages, header, size, name) {
  const headerPointer = copyIn(m, header);
  const namePointer = stringIn(m, name);
  const handle = m._vexapage_open_source(headerPointer, header.length, size, namePointer);
  m._free(headerPointer);
  m._free(namePointer);
  const messages = takeMessages(m);
  return { pages, header, size, handle, count: m._vexapage_readable_pages(handle), messages, closed: false };
}

function closePages(m, view) {
  view.closed = true;
  m._vexapage_close_source(view.handle);
}

// ---- the image formats -----------------------------------------------------

// The converter's image formats, as its registry lists them, the default
// first: each one's number, name ("BMP"), extension (".bmp") and the id its
// controls are named by ("bmp").
function formatsOf(m) {
  if (!m.formats) {
    m.formats = [];
    for (let number = 0; number < m._vexapage_format_count(); ++number) {
      const extension = m.UTF8ToString(m._vexapage_format_extension(number));
      m.formats.push({ number, name: m.UTF8ToString(m._vexapage_format_name(number)), extension, id: extension.slice(1) });
    }
  }
  return m.formats;
}

// The palette files, by number, as the module names them ("palette.gpl").
function paletteFilesOf(m) {
  if (!m.paletteFiles) {
    m.paletteFiles = Array.from({ length: m._vexapage_palette_file_count() },
      (_, number) => ({ number, name: m.UTF8ToString(m._vexapage_palette_file_name(number)) }));
  }
  return m.paletteFiles;
}

// The format the pages are shown in: PNG, which every browser shows.
function shownFormat(m) {
  return formatsOf(m).find((format) => format.extension === '.png').number;
}

// ---- small helpers ---------------------------------------------------------

function showMessages(container, lines) {
  for (const line of lines) {
    const p = document.createElement('p');
    p.className = 'message';
    p.textContent = line;
    container.append(p);
  }
}

function note(container, text) {
  const p = document.createElement('p');
  p.className = 'note';
  p.textContent = text;
  container.append(p);
}

function isSourceName(name) {
  return /\.tr2$/i.test(name);
}

// The folder the command line makes for a source: its name less ".tr2".
function stemOf(name) {
  return name.replace(/\.tr2$/i, '');
}

// Letters A to Z made small, and no others: names are matched as packing
// matches them.
function asciiLower(name) {
  return name.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

// The palette file `name` is, in any letter case, as the module names them; else undefined.
function paletteFileOf(m, name) {
  return paletteFilesOf(m).find((file) => asciiLower(file.name) === asciiLower(name));
}

// Whether `name` ends in the extension of one of `formats`, in any letter
// case: a file meant as an image.
function looksLikeImage(name, formats) {
  const lower = name.toLowerCase();
  return formats.some((format) => lower.endsWith(format.extension));
}

// The page an image is of, when named as the conversion names it in one of
// `formats` ("img007.png", "IMG1000.BMP"), and its format's number; null
// otherwise. The module knows the names.
function pageImageOf(m, name, formats) {
  const pointer = stringIn(m, name);
  try {
    for (const format of formats) {
      const page = m._vexapage_page_of_image(pointer, format.number);
      if (page >= 0) return { page, format: format.number };
    }
    return null;
  } finally {
    m._free(pointer);
  }
}

// The name of page `page`'s image in `format` ("img007.png"), from the module.
function imageName(m, page, format) {
  return m.UTF8ToString(m._vexapage_image_name(page, format.number));
}

// "img007": a page's image less its extension, also its tile's alt text.
function pageName(m, page) {
  const name = imageName(m, page, formatsOf(m)[0]);
  return name.slice(0, name.lastIndexOf('.'));
}

function pagesText(count) {
  return count === 1 ? '1 page' : `${count} pages`;
}

// Why the image of page `page` is left out of a pack to `pages` pages, as
// the command line words it; `asked`: the page count is to change (--pages).
function pastTheCount(page, { pages, asked }) {
  return asked ? `past --pages ${pages}` : `the source has ${pagesText(pages)}; --pages ${page + 1} packs it`;
}

function save(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// A zip made entry by entry, its bytes gathered into Blobs of a few MiB as
// they come: a Blob's bytes are the browser's to keep, outside the page's
// heap (on disk, if it likes), where arrays of them would all stay in the
// heap until the zip is done.
class ZipFile {
  constructor() {
    this.blobs = [];
    this.chunks = [];
    this.size = 0;
    this.zip = new fflate.Zip((error, chunk) => {
      if (error) throw error;
      this.chunks.push(chunk);
      this.size += chunk.length;
      if (this.size >= ZIP_PART_SIZE) this.gather();
    });
  }

  gather() {
    if (this.chunks.length > 0) this.blobs.push(new Blob(this.chunks));
    this.chunks = [];
    this.size = 0;
  }

  // An entry's bytes, deflated or stored as they are (a PNG, compressed already).
  add(name, bytes, deflate) {
    const entry = deflate ? new fflate.ZipDeflate(name, { level: 6 }) : new fflate.ZipPassThrough(name);
    this.zip.add(entry);
    entry.push(bytes, true);
  }

  end() {
    this.zip.end();
    this.gather();
    return new Blob(this.blobs, { type: 'application/zip' });
  }
}

// ---- the viewer ------------------------------------------------------------

// The page shown large: its own URL of the image, let go when it closes.
const viewer = {
  dialog: () => document.getElementById('viewer'),
  image: () => document.getElementById('viewer-image'),
  url: null,

  // Opens at once, titled; the image follows when `png` (a promise of its Blob) has it.
  async show(png, title) {
    this.letGo();
    this.image().alt = title;
    document.getElementById('viewer-title').textContent = title;
    this.dialog().showModal();
    const blob = await png;
    if (!this.dialog().open || this.image().alt !== title) return; // closed, or another page asked for meanwhile
    this.letGo();
    this.url = URL.createObjectURL(blob);
    this.image().src = this.url;
  },

  letGo() {
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = null;
    this.image().removeAttribute('src');
  },
};

// ---- the pages' tiles ------------------------------------------------------

// The tiles of one source's pages. A page's image is made when its tile
// comes within a window's height of the window, and let go (its URL
// revoked, its bytes dropped) when the tile leaves that band, so that a
// source of thousands of pages holds the images of three windows' worth of
// tiles at most, whichever part of it is shown. `write(first, last)` gives
// the PNGs of pages first to last - 1, as Blobs.
class PageTiles {
  constructor(container, sourceName, pageName, write, open) {
    this.container = container;
    this.sourceName = sourceName;
    this.pageName = pageName; // pageName(k): "img007"
    this.write = write;
    this.open = open; // open(k): page k asked for large
    this.tiles = [];
    this.near = new Set(); // pages whose tiles are near the window
    this.waiting = new Set(); // near pages without an image, none being made
    this.making = new Set(); // pages whose images are being made
    this.shown = new Map(); // page -> { blob, url, img }
    this.runs = 0; // runs of pages being made
    this.generation = 0; // counts the times the pages changed: older images are dropped
    this.observer = new IntersectionObserver((entries) => this.moved(entries), { rootMargin: '100% 0px' });
  }

  // The tiles of `count` pages, each showing its number until its image comes.
  build(count) {
    const tiles = document.createDocumentFragment();
    for (let k = 0; k < count; ++k) {
      const tile = this.tile(k);
      this.tiles.push(tile);
      tiles.append(tile);
    }
    this.container.append(tiles);
    for (const tile of this.tiles) this.observer.observe(tile);
  }

  tile(k) {
    const tile = document.createElement('button');
    tile.type = 'button';
    tile.className = 'page';
    tile.dataset.page = String(k);
    tile.setAttribute('aria-label', `${this.pageName(k)}, page ${k} of ${this.sourceName}: show large`);
    const frame = document.createElement('span');
    frame.className = 'frame';
    const number = document.createElement('span');
    number.textContent = String(k);
    tile.append(frame, number);
    tile.addEventListener('click', () => this.open(k));
    return tile;
  }

  moved(entries) {
    for (const entry of entries) {
      const k = Number(entry.target.dataset.page);
      if (entry.isIntersecting) {
        this.near.add(k);
        if (!this.shown.has(k) && !this.making.has(k)) this.waiting.add(k);
      } else {
        this.near.delete(k);
        this.waiting.delete(k);
        this.letGo(k);
      }
    }
    this.writeSome();
  }

  // Page k's image while its tile shows it, else undefined.
  blobOf(k) {
    return this.shown.get(k)?.blob;
  }

  // Every image made again: the pages have changed.
  refresh() {
    this.generation += 1;
    for (const k of [...this.shown.keys()]) this.letGo(k);
    this.making.clear();
    for (const k of this.near) this.waiting.add(k);
    this.writeSome();
  }

  // The tiles of `count` pages in place of these: a pack changed the page count.
  rebuild(count) {
    this.close();
    for (const tile of this.tiles) tile.remove();
    this.tiles = [];
    this.near.clear();
    this.making.clear();
    this.build(count);
  }

  close() {
    this.observer.disconnect();
    this.generation += 1;
    this.waiting.clear();
    for (const k of [...this.shown.keys()]) this.letGo(k);
  }

  letGo(k) {
    const shown = this.shown.get(k);
    if (!shown) return;
    URL.revokeObjectURL(shown.url);
    shown.img.remove();
    this.shown.delete(k);
  }

  // Runs of waiting pages, the first pages first, sent to be written while
  // fewer than RUNS_AT_ONCE are.
  writeSome() {
    while (this.runs < RUNS_AT_ONCE && this.waiting.size > 0) {
      const first = Math.min(...this.waiting);
      let last = first;
      for (; last < first + PAGES_PER_READ && this.waiting.has(last); ++last) {
        this.waiting.delete(last);
        this.making.add(last);
      }
      this.writeRun(first, last);
    }
  }

  async writeRun(first, last) {
    const generation = this.generation;
    this.runs += 1;
    let pngs = [];
    try {
      pngs = await this.write(first, last);
    } finally {
      this.runs -= 1;
      if (generation === this.generation) {
        for (let k = first; k < last; ++k) {
          this.making.delete(k);
          if (this.near.has(k) && pngs[k - first]) this.show(k, pngs[k - first]);
        }
      }
      this.writeSome();
    }
  }

  show(k, blob) {
    const img = document.createElement('img');
    img.alt = this.pageName(k);
    img.width = 256;
    img.height = 256;
    const url = URL.createObjectURL(blob);
    img.src = url;
    // Decoded now, on the browser's own threads, while the next pages are made.
    img.decode().catch(() => {});
    this.tiles[k].querySelector('.frame').append(img);
    this.shown.set(k, { blob, url, img });
  }
}

// ---- one source ------------------------------------------------------------

class Source {
  constructor(m, file) {
    this.m = m;
    this.file = file;
    this.own = null; // the source's own pages (see openPages), once open
    this.shown = null; // the pages the tiles show: its own, or those of the pack shown
    this.chosen = []; // the files last chosen to pack, judged again as the page count changes
    this.images = new Map(); // page -> File, the edited images taken from them
    this.paletteFiles = new Map(); // palette file number -> File, the palette files among them
    this.mixed = false; // whether they are images of several formats
    this.changes = 0; // counts the changes to what is to be packed: a pack asked for before one is not shown
    this.preview = null; // the pack shown, until something changes: { packed: its Blob, or null when unchanged }
    this.section = document.getElementById('source-template').content.firstElementChild.cloneNode(true);
    this.section.dataset.source = file.name;
    this.section.dataset.state = 'reading';
    this.section.setAttribute('aria-label', file.name);
    this.part('.name').textContent = file.name;
    this.part('.images').setAttribute('aria-label', `Edited images for ${file.name}`);
    // A download button for each format, in the registry's order, then the palette's.
    this.formats = formatsOf(m);
    for (const format of this.formats) {
      this.addButton(`download-${format.id}`, `Download ${format.name} images`, () => this.downloadImages(format));
    }
    this.addButton('download-palette', 'Download palette files', () => this.downloadPalette());
    const paletteNames = paletteFilesOf(m).map((paletteFile) => paletteFile.name);
    const extensions = [...this.formats.map((format) => format.extension),
      ...paletteNames.map((name) => name.slice(name.lastIndexOf('.')))];
    this.part('.images').accept = [...new Set(extensions)].join(',');
    paletteNames.forEach((name, i) => {
      const code = document.createElement('code');
      code.textContent = name;
      this.part('.palette-names').append(...(i > 0 ? [', '] : []), code);
    });
    this.part('.preview-packed').addEventListener('click', () => this.previewPack());
    this.part('.download-packed').addEventListener('click', () => this.savePack());
    this.part('.images').addEventListener('change', (event) => this.chooseImages([...event.target.files]));
    this.part('.page-count').addEventListener('input', () => this.judgeChoice());
    this.part('.dither').addEventListener('change', () => this.discardPreview());
    this.tiles = new PageTiles(this.part('.pages'), file.name, (k) => pageName(m, k),
      (first, last) => this.pngsOf(first, last), (k) => this.showLarge(k));
  }

  part(selector) {
    return this.section.querySelector(selector);
  }

  addButton(className, text, click) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = className;
    button.disabled = true;
    button.textContent = text;
    button.addEventListener('click', click);
    this.part('.actions').append(button);
  }

  close() {
    this.tiles.close();
    for (const view of new Set([this.shown, this.own])) {
      if (view) closePages(this.m, view);
    }
    this.section.remove();
  }

  async open() {
    const m = this.m;
    const header = new Uint8Array(await this.file.slice(0, m._vexapage_header_size()).arrayBuffer());
    this.own = openPages(m, this.file, header, this.file.size, this.file.name);
    this.shown = this.own;
    this.handle = this.own.handle;
    const messages = this.own.messages;
    this.count = this.own.count;
    this.pageCount = m._vexapage_page_count(this.handle);
    this.part('.page-count').value = String(this.pageCount);
    this.part('.count').textContent = pagesText(this.count);
    const hasPalette = m._vexapage_has_palette(this.handle) === 1;
    if (hasPalette) this.paintPalette(copyOut(m, m._vexapage_palette(this.handle), 768));
    else this.part('.palette').hidden = true;
    this.tiles.build(this.count);
    showMessages(this.part('.messages'), messages);
    // The command line makes no folder of these names ("Unable to create"):
    // nor does the page put one in a zip.
    const folderless = ['', '.', '..'].includes(stemOf(this.file.name));
    if (folderless && hasPalette) {
      note(this.part('.messages'),
        `No folder can be named after ${this.file.name}: its images and palette files are not saved.`);
    }
    const unsaved = this.count === 0 || folderless;
    for (const format of this.formats) this.part(`.download-${format.id}`).disabled = unsaved;
    this.part('.download-palette').disabled = !hasPalette || folderless;
    this.section.dataset.state = 'done';
  }

  paintPalette(rgb) {
    const canvas = this.part('.palette');
    const context = canvas.getContext('2d');
    const swatches = context.createImageData(16, 16);
    for (let i = 0; i < 256; ++i) {
      swatches.data.set([rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255], 4 * i);
    }
    context.putImageData(swatches, 0, 0);
    canvas.setAttribute('aria-label', `Palette of ${this.file.name}: 256 colours, 16 by 16`);
  }

  // The images of pages first to last - 1 of `view` (see openPages: the
  // source, or a pack of it) in `format`, as the command line writes them,
  // as arrays: PNGs written by the helpers where there are helpers, the rest
  // here; none once the view is let go.
  async imagesOf(first, last, format, view) {
    const m = this.m;
    // Where the pages lie, asked before anything is awaited: the view may be closed meanwhile.
    const pageSize = m._vexapage_page_size(view.handle);
    const start = m._vexapage_page_offset(view.handle, first), end = m._vexapage_page_offset(view.handle, last);
    const read = () => view.pages.slice(start, end).arrayBuffer();
    if (format === shownFormat(m) && helpers.length > 0) {
      try {
        return await helpers.write({ header: view.header, fileSize: view.size, pages: await read(),
          count: last - first, pageSize, format });
      } catch {
        // the helpers have gone: the pages are written here
      }
    }
    const bytes = new Uint8Array(await read());
    if (view.closed) return [];
    const pointer = copyIn(m, bytes);
    const images = [];
    for (let k = first; k < last; ++k) {
      const page = pointer + (k - first) * pageSize;
      const image = m._vexapage_write_image(view.handle, page, format);
      images.push(copyOut(m, image, m._vexapage_image_size(view.handle)));
    }
    m._free(pointer);
    return images;
  }

  // The PNGs of the pages shown, as Blobs.
  async pngsOf(first, last) {
    const images = await this.imagesOf(first, last, shownFormat(this.m), this.shown);
    return images.map((image) => new Blob([image], { type: 'image/png' }));
  }

  showLarge(k) {
    const png = this.tiles.blobOf(k) ?? this.pngsOf(k, k + 1).then((pngs) => pngs[0]);
    viewer.show(png, `${this.file.name}: ${pageName(this.m, k)}`);
  }

  // Calls `each(k, imageBytes)` for every page of the source, in order, the
  // image in `format` as the command line writes it. PNGs are written a few
  // runs ahead, by the helpers where there are some.
  async forEachImage(format, each) {
    const runs = [];
    for (let first = 0; first < this.count; first += PAGES_PER_READ) {
      runs.push({ first, last: Math.min(first + PAGES_PER_READ, this.count) });
    }
    const ahead = format === shownFormat(this.m) ? RUNS_AT_ONCE : 1;
    const written = (run) => {
      const images = this.imagesOf(run.first, run.last, format, this.own);
      images.catch(() => {}); // a failure is met where the run's turn comes
      return images;
    };
    const pending = runs.slice(0, ahead).map(written);
    for (let i = 0; i < runs.length; ++i) {
      const images = await pending[i];
      pending[i] = null;
      if (i + ahead < runs.length) pending.push(written(runs[i + ahead]));
      images.forEach((image, j) => each(runs[i].first + j, image));
    }
  }

  async downloadImages(format) {
    const stem = stemOf(this.file.name);
    const button = this.part(`.download-${format.id}`);
    button.disabled = true;
    try {
      const zip = new ZipFile();
      // PNGs are compressed already: stored as they are.
      const deflate = format.number !== shownFormat(this.m);
      await this.forEachImage(format.number, (k, image) => zip.add(`${stem}/${imageName(this.m, k, format)}`, image, deflate));
      save(zip.end(), `${stem}-${format.id}.zip`);
    } finally {
      button.disabled = false;
    }
  }

  // The files `vexapage --palette` writes into the source's folder, and palette.png.
  downloadPalette() {
    const m = this.m;
    const stem = stemOf(this.file.name);
    const zip = new ZipFile();
    const name = stringIn(m, this.file.name);
    try {
      for (let i = 0; i < m._vexapage_palette_file_count(); ++i) {
        const file = m.UTF8ToString(m._vexapage_palette_file_name(i));
        const bytes = copyOut(m, m._vexapage_write_palette_file(this.handle, i, name), m._vexapage_image_size(this.handle));
        zip.add(`${stem}/${file}`, bytes, !file.endsWith('.png'));
      }
    } finally {
      m._free(name);
    }
    save(zip.end(), `${stem}-palette.zip`);
  }

  // A new choice of files to pack; the chooser is cleared, the files listed
  // in the notes instead.
  chooseImages(files) {
    this.chosen = [...files].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    this.part('.images').value = '';
    this.judgeChoice();
  }

  // The pages the packed source is to have, as the field says, and whether
  // that changes the count (then the pack is given it, as --pages); null
  // when the field holds no page count.
  pagesWanted() {
    const field = this.part('.page-count');
    if (!field.validity.valid || field.value === '') return null;
    const pages = Number(field.value);
    return { pages, asked: pages !== this.pageCount };
  }

  // Takes, of the files last chosen, the palette files and the images of
  // pages the packed source is to have; says which others, named as
  // images, are left out and why, as the command line words it.
  judgeChoice() {
    this.discardPreview();
    const notes = this.part('.image-notes');
    notes.replaceChildren();
    const wanted = this.pagesWanted();
    if (!wanted) note(notes, `The page count is a whole number from 0 to ${MOST_PAGES}.`);
    const count = wanted ?? { pages: this.pageCount, asked: false };
    const images = new Map();
    const paletteFiles = new Map();
    const formats = new Set();
    for (const file of this.chosen) {
      const paletteFile = paletteFileOf(this.m, file.name);
      if (paletteFile) {
        paletteFiles.set(paletteFile.number, file);
        continue;
      }
      if (!looksLikeImage(file.name, this.formats)) continue;
      const image = pageImageOf(this.m, file.name, this.formats);
      if (!image) {
        note(notes, `Left out : ${file.name} (not named as a page's image)`);
      } else if (image.page >= count.pages) {
        note(notes, `Left out : ${file.name} (${pastTheCount(image.page, count)})`);
      } else {
        images.set(image.page, file);
        formats.add(image.format);
      }
    }
    if (formats.size > 1) {
      const names = this.formats.map((format) => `all ${format.name}`);
      note(notes, `Choose the images of one format: ${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}.`);
      images.clear();
      paletteFiles.clear();
    } else if (images.size + paletteFiles.size > 0) {
      // In the order the pack reads them: the palette files first.
      const byNumber = (files) => [...files.keys()].sort((a, b) => a - b).map((k) => files.get(k).name);
      const names = [...byNumber(paletteFiles), ...byNumber(images)];
      const listed = names.length > CHOSEN_LISTED ? [...names.slice(0, CHOSEN_LISTED), '…'] : names;
      note(notes, `To pack: ${listed.join(', ')}`);
    }
    this.images = images;
    this.paletteFiles = paletteFiles;
    this.mixed = formats.size > 1; // nothing is packed until the choice is of one format
    // Without images, the command line's own format, as with no option.
    this.format = formats.size === 1 ? [...formats][0] : this.formats[0].number;
    this.part('.preview-packed').disabled = !this.packable();
  }

  // Whether there is something to pack: images, palette files or a new
  // page count, and nothing the user is asked to choose again.
  packable() {
    const wanted = this.pagesWanted();
    return wanted !== null && !this.mixed && (this.images.size > 0 || this.paletteFiles.size > 0 || wanted.asked);
  }

  // What is to be packed changed: the pack shown is not that one. The
  // tiles show the source's own pages again.
  discardPreview() {
    this.changes += 1;
    this.preview = null;
    this.part('.download-packed').hidden = true;
    this.part('.pack-messages').replaceChildren();
    if (this.own) this.showView(this.own);
  }

  // Packs what is chosen and shows the pack, its lines and its pages, as
  // the command line's dry run does; nothing is saved until savePack.
  async previewPack() {
    const m = this.m;
    const button = this.part('.preview-packed');
    button.disabled = true;
    this.discardPreview();
    const change = this.changes;
    const pointers = [];
    const keep = (pointer) => {
      pointers.push(pointer);
      return pointer;
    };
    // [number, File] pairs as filesIn takes them, by number.
    const read = (files) => Promise.all([...files].sort((a, b) => a[0] - b[0]).map(async ([number, file]) =>
      ({ number, name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) })));
    try {
      const source = new Uint8Array(await this.file.arrayBuffer());
      const images = await read(this.images);
      const paletteFiles = await read(this.paletteFiles);
      if (change !== this.changes) return; // changed while the files were read: not the pack asked for now
      const wanted = this.pagesWanted();
      const pack = m._vexapage_pack(keep(copyIn(m, source)), source.length, this.format,
        this.part('.dither').checked ? 1 : 0, wanted.asked ? wanted.pages : -1, filesIn(m, images, keep),
        filesIn(m, paletteFiles, keep), keep(stringIn(m, this.file.name)));
      showMessages(this.part('.pack-messages'), takeMessages(m));
      const status = m._vexapage_pack_status(pack);
      const packed = status === PACK_PACKED ? copyOut(m, m._vexapage_packed_bytes(pack), m._vexapage_packed_size(pack)) : null;
      m._vexapage_free_pack(pack);
      if (status === PACK_PACKED || status === PACK_UNCHANGED) {
        this.preview = { packed: packed && new Blob([packed]) };
        this.part('.download-packed').hidden = false;
      }
      if (packed) this.showPacked(packed);
    } finally {
      for (const pointer of pointers) m._free(pointer);
      button.disabled = !this.packable();
    }
  }

  // Saves the pack shown: the packed source, or the source itself when the
  // pack left every page as it was.
  savePack() {
    if (this.preview) save(this.preview.packed ?? this.file, this.file.name);
  }

  // The tiles show the pages of `packed`, the bytes of the source as the
  // pack shown leaves it.
  showPacked(packed) {
    note(this.part('.pack-messages'),
      `The pages below are shown as packed; the image downloads hold those of ${this.file.name} as chosen.`);
    const header = packed.slice(0, this.m._vexapage_header_size());
    this.showView(openPages(this.m, new Blob([packed]), header, packed.length, this.file.name));
  }

  // The tiles show the pages of `view`; the view they showed is let go,
  // unless it is the source's own.
  showView(view) {
    const before = this.shown;
    if (view === before) return;
    this.shown = view;
    if (view.count === before.count) this.tiles.refresh();
    else this.tiles.rebuild(view.count);
    if (before !== this.own) closePages(this.m, before);
  }
}

// ---- the page --------------------------------------------------------------

const sources = new Map(); // name -> Source

// The sources among `files`, each in a section of its own (in place of one
// of the same name); the notes say which files are left out, for this
// choice alone.
async function addSources(files) {
  const m = await converter;
  const notes = document.getElementById('notes');
  notes.replaceChildren();
  for (const file of files) {
    if (!isSourceName(file.name)) {
      note(notes, `Left out : ${file.name} (its name does not end in .tr2)`);
      continue;
    }
    sources.get(file.name)?.close();
    const source = new Source(m, file);
    sources.set(file.name, source);
    document.getElementById('sections').append(source.section);
    await source.open();
  }
}

function sourceAt(target) {
  const section = target instanceof Element ? target.closest('section[data-source]') : null;
  return section ? sources.get(section.dataset.source) : undefined;
}

function setUpPage() {
  document.getElementById('sources').addEventListener('change', (event) => {
    addSources([...event.target.files]);
    event.target.value = '';
  });
  for (const radio of document.querySelectorAll('input[name=zoom]')) {
    radio.addEventListener('change', () => document.body.classList.toggle('zoom-2', radio.value === '2' && radio.checked));
  }
  document.getElementById('viewer-close').addEventListener('click', () => viewer.dialog().close());
  viewer.dialog().addEventListener('click', (event) => {
    if (event.target.id === 'viewer') event.target.close(); // a click on the backdrop
  });
  viewer.dialog().addEventListener('close', () => viewer.letGo());

  // Sources dropped anywhere; images dropped on their source's section.
  let highlighted = null;
  const highlight = (section) => {
    highlighted?.classList.remove('drop-target');
    highlighted = section;
    highlighted?.classList.add('drop-target');
  };
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
    highlight(sourceAt(event.target)?.section ?? null);
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) {
      document.body.classList.remove('dragging');
      highlight(null);
    }
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    highlight(null);
    const files = [...event.dataTransfer.files];
    const source = sourceAt(event.target);
    if (source && files.length && !files.some((file) => isSourceName(file.name))) source.chooseImages(files);
    else addSources(files);
  });
}

setUpPage();
