'use strict';
// The page's glue and UI. Files are read with the File API and their bytes
// handed to the converter's own code, compiled to WebAssembly
// (web/vexapage_wasm.cpp): it writes every image, packs every source and
// words every message. Zips are made by fflate, inlined beside this script.

const PACK_PACKED = 0;
const PACK_UNCHANGED = 1;
// Pages read from a source at a time: few reads, little memory, and the
// pages of one read shown while the next are made.
const PAGES_PER_READ = 8;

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
    // Each PNG goes back as a Blob, made here rather than on the page's own
    // thread, which has enough to do; a Blob is handed over without a copy.
    const pngs = [];
    for (let i = 0; i < data.count; ++i) {
      const image = m._vexapage_write_image(source, pages + i * data.pageSize, data.format);
      pngs.push(new Blob([copyOut(m, image, m._vexapage_image_size(source))], { type: 'image/png' }));
    }
    m._free(pages);
    m._vexapage_close_source(source);
    self.postMessage({ id: data.id, pngs });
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
  // Sends `job` to the least busy helper; resolves to the PNGs, as Blobs.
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

// The lines the converter reported since the last call.
function takeMessages(m) {
  const pointer = m._vexapage_take_messages();
  const text = m.UTF8ToString(pointer);
  m._free(pointer);
  return text.split('\n').filter((line) => line !== '');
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

function note(text) {
  const p = document.createElement('p');
  p.className = 'note';
  p.textContent = text;
  document.getElementById('notes').append(p);
}

function isSourceName(name) {
  return /\.tr2$/i.test(name);
}

// The folder the command line makes for a source: its name less ".tr2".
function stemOf(name) {
  return name.replace(/\.tr2$/i, '');
}

// The page an image is of, when named as the conversion names it in one of
// `formats` ("img007.png", "img1000.bmp"), and its format's number; null otherwise.
function pageImageOf(name, formats) {
  const match = /^img([0-9]+)(\.[^.]+)$/i.exec(name);
  if (!match) return null;
  const page = Number(match[1]);
  if (String(page).padStart(3, '0') !== match[1]) return null;
  const format = formats.find((f) => f.extension === match[2].toLowerCase());
  return format ? { page, format: format.number } : null;
}

function imageName(page, format) {
  return `img${String(page).padStart(3, '0')}${format.extension}`;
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

function pause() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// ---- one source ------------------------------------------------------------

class Source {
  constructor(m, file) {
    this.m = m;
    this.file = file;
    this.images = new Map(); // page -> File, the edited images chosen
    this.pngs = []; // the PNG file of each page shown, as a Blob
    this.section = document.getElementById('source-template').content.firstElementChild.cloneNode(true);
    this.section.dataset.source = file.name;
    this.section.dataset.state = 'reading';
    this.section.setAttribute('aria-label', file.name);
    this.part('.name').textContent = file.name;
    this.part('.images').setAttribute('aria-label', `Edited images for ${file.name}`);
    // A download button for each format, in the registry's order.
    this.formats = formatsOf(m);
    for (const format of this.formats) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = `download-${format.id}`;
      button.disabled = true;
      button.textContent = `Download ${format.name} images`;
      button.addEventListener('click', () => this.downloadImages(format));
      this.part('.actions').append(button);
    }
    this.part('.images').accept = this.formats.map((format) => format.extension).join(',');
    this.part('.download-packed').addEventListener('click', () => this.downloadPacked());
    this.part('.images').addEventListener('change', (event) => this.chooseImages([...event.target.files]));
  }

  part(selector) {
    return this.section.querySelector(selector);
  }

  close() {
    if (this.handle) this.m._vexapage_close_source(this.handle);
    this.handle = 0;
    this.section.remove();
  }

  async open() {
    const m = this.m;
    const header = new Uint8Array(await this.file.slice(0, m._vexapage_header_size()).arrayBuffer());
    this.header = header; // for the helpers, which open the source themselves
    const headerPointer = copyIn(m, header);
    const namePointer = stringIn(m, this.file.name);
    this.handle = m._vexapage_open_source(headerPointer, header.length, this.file.size, namePointer);
    m._free(headerPointer);
    m._free(namePointer);
    const messages = takeMessages(m);
    this.count = m._vexapage_readable_pages(this.handle);
    this.part('.count').textContent = this.count === 1 ? '1 page' : `${this.count} pages`;
    if (header.length === m._vexapage_header_size()) this.paintPalette(copyOut(m, m._vexapage_palette(this.handle), 768));
    else this.part('.palette').hidden = true;
    await this.showPages();
    showMessages(this.part('.messages'), messages);
    // The command line makes no folder of these names ("Unable to create"):
    // nor does the page put one in a zip.
    const folderless = ['', '.', '..'].includes(stemOf(this.file.name));
    if (folderless && this.count > 0) {
      const p = document.createElement('p');
      p.className = 'note';
      p.textContent = `No folder can be named after ${this.file.name}: its images are not saved.`;
      this.part('.messages').append(p);
    }
    const unsaved = this.count === 0 || folderless;
    for (const format of this.formats) this.part(`.download-${format.id}`).disabled = unsaved;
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

  // Calls `each(k, imageBytes)` for every page shown from page `from` on, in
  // order, the image in `format` as the command line writes it; the bytes
  // are valid during the call only.
  async forEachImage(format, each, from = 0) {
    const m = this.m;
    const pageSize = m._vexapage_page_size();
    for (let first = from; first < this.count; first += PAGES_PER_READ) {
      const last = Math.min(first + PAGES_PER_READ, this.count);
      const start = m._vexapage_page_offset(first);
      const bytes = new Uint8Array(await this.file.slice(start, m._vexapage_page_offset(last)).arrayBuffer());
      const pages = copyIn(m, bytes);
      for (let k = first; k < last; ++k) {
        const image = m._vexapage_write_image(this.handle, pages + (k - first) * pageSize, format);
        each(k, m.HEAPU8.subarray(image, image + m._vexapage_image_size(this.handle)));
      }
      m._free(pages);
      await pause();
    }
  }

  async showPages() {
    const pages = this.part('.pages');
    // `png` is the PNG's bytes, or a helper's Blob of them.
    const show = (k, png) => {
      const blob = png instanceof Blob ? png : new Blob([png], { type: 'image/png' });
      this.pngs.push(blob);
      pages.append(this.pageTile(k, blob));
    };
    try {
      if (helpers.length > 0) await this.showPagesByHelpers(show);
    } catch {
      // the helpers have gone: the pages not shown yet are written here
    }
    await this.forEachImage(shownFormat(this.m), show, this.pngs.length);
  }

  // Runs of pages to the helpers, a few per helper at a time, shown in order.
  async showPagesByHelpers(show) {
    const m = this.m;
    const { header } = this;
    const runs = [];
    for (let first = 0; first < this.count; first += PAGES_PER_READ) {
      const last = Math.min(first + PAGES_PER_READ, this.count);
      runs.push({ first, last });
    }
    const written = [];
    const send = async (run) => {
      const pages = await this.file.slice(m._vexapage_page_offset(run.first), m._vexapage_page_offset(run.last)).arrayBuffer();
      return helpers.write({ header, fileSize: this.file.size, pages, count: run.last - run.first,
        pageSize: m._vexapage_page_size(), format: shownFormat(m) });
    };
    const sent = (run) => {
      const pngs = send(run);
      pngs.catch(() => {}); // a failure is met where the run's turn comes
      return pngs;
    };
    const ahead = 2 * helpers.length;
    for (let i = 0; i < Math.min(ahead, runs.length); ++i) written.push(sent(runs[i]));
    for (let i = 0; i < runs.length; ++i) {
      const pngs = await written[i];
      written[i] = null;
      if (i + ahead < runs.length) written.push(sent(runs[i + ahead]));
      pngs.forEach((png, j) => show(runs[i].first + j, png));
    }
  }

  pageTile(k, blob) {
    const name = `img${String(k).padStart(3, '0')}`;
    const tile = document.createElement('button');
    tile.type = 'button';
    tile.className = 'page';
    tile.setAttribute('aria-label', `${name}, page ${k} of ${this.file.name}: show large`);
    const img = document.createElement('img');
    img.alt = name;
    img.width = 256;
    img.height = 256;
    img.src = URL.createObjectURL(blob);
    // Decoded now, on the browser's own threads, while the next pages are made.
    img.decode().catch(() => {});
    const number = document.createElement('span');
    number.textContent = String(k);
    tile.append(img, number);
    tile.addEventListener('click', () => showLarge(img.src, `${this.file.name}: ${name}`));
    return tile;
  }

  async downloadImages(format) {
    const stem = stemOf(this.file.name);
    const button = this.part(`.download-${format.id}`);
    button.disabled = true;
    try {
      const parts = [];
      const zip = new fflate.Zip((error, chunk) => {
        if (error) throw error;
        parts.push(chunk);
      });
      if (format.number === shownFormat(this.m)) {
        // The PNGs shown are compressed already: stored as they are.
        for (let k = 0; k < this.pngs.length; ++k) {
          const entry = new fflate.ZipPassThrough(`${stem}/${imageName(k, format)}`);
          zip.add(entry);
          entry.push(new Uint8Array(await this.pngs[k].arrayBuffer()), true);
        }
      } else {
        await this.forEachImage(format.number, (k, image) => {
          const entry = new fflate.ZipDeflate(`${stem}/${imageName(k, format)}`, { level: 6 });
          zip.add(entry);
          entry.push(image, true);
        });
      }
      zip.end();
      save(new Blob(parts, { type: 'application/zip' }), `${stem}-${format.id}.zip`);
    } finally {
      button.disabled = false;
    }
  }

  chooseImages(files) {
    const chosen = new Map();
    const formats = new Set();
    const skipped = [];
    for (const file of files) {
      const image = pageImageOf(file.name, this.formats);
      if (!image) {
        skipped.push(file.name);
        continue;
      }
      chosen.set(image.page, file);
      formats.add(image.format);
    }
    const messages = this.part('.pack-messages');
    messages.replaceChildren();
    if (skipped.length) {
      const p = document.createElement('p');
      p.className = 'note';
      p.textContent = `Left out, not named as a page's image (img000.png, img001.bmp, …): ${skipped.join(', ')}`;
      messages.append(p);
    }
    if (formats.size > 1) {
      const p = document.createElement('p');
      p.className = 'note';
      const names = this.formats.map((format) => `all ${format.name}`);
      p.textContent = `Choose the images of one format: ${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}.`;
      messages.append(p);
      chosen.clear();
    }
    this.images = chosen;
    this.format = formats.size === 1 ? [...formats][0] : undefined;
    this.part('.download-packed').disabled = chosen.size === 0;
  }

  async downloadPacked() {
    const m = this.m;
    const button = this.part('.download-packed');
    button.disabled = true;
    const messages = this.part('.pack-messages');
    messages.replaceChildren();
    const pointers = [];
    const keep = (pointer) => {
      pointers.push(pointer);
      return pointer;
    };
    try {
      const pages = [...this.images.keys()].sort((a, b) => a - b);
      const source = new Uint8Array(await this.file.arrayBuffer());
      const sourcePointer = keep(copyIn(m, source));
      const tables = keep(m._malloc(Math.max(pages.length, 1) * 4 * 4));
      const table = (column) => tables / 4 + column * pages.length;
      for (let i = 0; i < pages.length; ++i) {
        const file = this.images.get(pages[i]);
        const bytes = new Uint8Array(await file.arrayBuffer());
        m.HEAPU32[table(0) + i] = pages[i];
        m.HEAPU32[table(1) + i] = keep(copyIn(m, bytes));
        m.HEAPU32[table(2) + i] = bytes.length;
        m.HEAPU32[table(3) + i] = keep(stringIn(m, file.name));
      }
      const namePointer = keep(stringIn(m, this.file.name));
      const pack = m._vexapage_pack(sourcePointer, source.length, this.format, pages.length,
        table(0) * 4, table(1) * 4, table(2) * 4, table(3) * 4, namePointer);
      showMessages(messages, takeMessages(m));
      const status = m._vexapage_pack_status(pack);
      if (status === PACK_PACKED) {
        const size = m._vexapage_packed_size(pack);
        save(new Blob([copyOut(m, m._vexapage_packed_bytes(pack), size)]), this.file.name);
      } else if (status === PACK_UNCHANGED) {
        save(this.file, this.file.name); // every page as it was: the source itself
      }
      m._vexapage_free_pack(pack);
    } finally {
      for (const pointer of pointers) m._free(pointer);
      button.disabled = this.images.size === 0;
    }
  }
}

// ---- the page --------------------------------------------------------------

const sources = new Map(); // name -> Source

async function addSources(files) {
  const m = await converter;
  for (const file of files) {
    if (!isSourceName(file.name)) {
      note(`Left out, not a source (its name does not end in .tr2): ${file.name}`);
      continue;
    }
    sources.get(file.name)?.close();
    const source = new Source(m, file);
    sources.set(file.name, source);
    document.getElementById('sections').append(source.section);
    await source.open();
  }
}

function showLarge(src, title) {
  const viewer = document.getElementById('viewer');
  document.getElementById('viewer-image').src = src;
  document.getElementById('viewer-image').alt = title;
  document.getElementById('viewer-title').textContent = title;
  viewer.showModal();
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
  document.getElementById('viewer-close').addEventListener('click', () => document.getElementById('viewer').close());
  document.getElementById('viewer').addEventListener('click', (event) => {
    if (event.target.id === 'viewer') event.target.close(); // a click on the backdrop
  });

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
