// What the page's tests share: headless Chromium driven by puppeteer-core,
// the page opened from file://, the requests it makes recorded, downloads
// caught, and the program run on the same files for the bytes to expect.
import { createRequire } from 'node:module';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, cpSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// The npm packages are installed under build/npm by scripts/build_page.sh.
const require = createRequire(join(root, 'build/npm/package.json'));
const puppeteer = require('puppeteer-core');
export const fflate = require('fflate');

export const pagePath = resolve(process.env.VEXAPAGE_PAGE ?? join(root, 'build/web/vexapage.html'));
export const program = resolve(process.env.VEXAPAGE_PROGRAM ?? join(root, 'build/release/vexapage'));
export const e2eSources = process.env.VEXAPAGE_E2E_SOURCES && resolve(process.env.VEXAPAGE_E2E_SOURCES);
export const makeSamples = resolve(process.env.VEXAPAGE_MAKE_SAMPLES ?? join(root, 'build/release/make_samples'));

// The format the page shows its pages in: PNG, which every browser shows.
export const shownFormat = 'png';

// The image formats of the page's module, as the converter's registry lists
// them, the default first, from a module of its own made in `page`: each
// one's name ("PNG"), extension (".png"), the id the page names its download
// buttons and zips by ("png"), and the arguments that choose it on the
// command line: its registry option ("--png"), none for the default.
export async function moduleFormats(page) {
  const formats = await page.evaluate(async () => {
    const m = await vexapageModule();
    return Array.from({ length: m._vexapage_format_count() }, (_, number) => ({
      name: m.UTF8ToString(m._vexapage_format_name(number)),
      extension: m.UTF8ToString(m._vexapage_format_extension(number)),
      option: m.UTF8ToString(m._vexapage_format_option(number)),
    }));
  });
  return formats.map(({ option, ...format }) => ({ ...format, id: format.extension.slice(1),
    arguments: option === '' ? [] : [option] }));
}

export function temporaryFolder() {
  return mkdtempSync(join(tmpdir(), 'vexapage-page-'));
}

// Debian's Chromium, headless, with a profile of its own and nothing of
// its own going out (no updates, sync or background requests).
export async function launch() {
  const profile = temporaryFolder();
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox'); // Chromium's sandbox refuses root
  const browser = await puppeteer.launch({
    executablePath: process.env.VEXAPAGE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args,
    userDataDir: profile,
  });
  return { browser, profile };
}

// Firefox, headless, in a profile puppeteer makes with its own updates,
// telemetry and background requests turned off.
export async function launchFirefox(executablePath) {
  return puppeteer.launch({ browser: 'firefox', executablePath, headless: true });
}

export async function close({ browser, profile }) {
  await browser.close();
  rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
}

// A fresh tab with the page. `requests` lists every URL asked for, the
// page's own included. With `bypassCsp`, scripts the test runs in the page
// may read the blob: URLs of its images, which the page's policy forbids
// the page itself.
// With `workers` false, the page finds no Worker to start its helpers with.
export async function openPage(browser, { bypassCsp = false, width = 1280, height = 900, workers = true } = {}) {
  const page = await browser.newPage();
  if (!workers) await page.evaluateOnNewDocument(() => delete window.Worker);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.setViewport({ width, height });
  if (bypassCsp) await page.setBypassCSP(true);
  const downloads = await catchDownloads(browser, page);
  await page.goto(pathToFileURL(pagePath).href, { waitUntil: 'load' });
  return { page, requests, errors, downloads };
}

// Downloads land in a folder of their own; next(name) waits for the one
// saved under `name` and gives its bytes.
async function catchDownloads(browser, page) {
  const folder = temporaryFolder();
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  const names = new Map();
  const finished = [];
  const waiting = [];
  const settle = () => {
    for (const wait of [...waiting]) {
      const done = finished.find((d) => d.name === wait.name);
      if (done) {
        finished.splice(finished.indexOf(done), 1);
        waiting.splice(waiting.indexOf(wait), 1);
        wait.resolve(readFileSync(join(folder, done.guid)));
      }
    }
  };
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed') {
      finished.push({ guid: event.guid, name: names.get(event.guid) });
      settle();
    }
  });
  page.once('close', () => rmSync(folder, { recursive: true, force: true }));
  return {
    next(name) {
      return new Promise((resolveDownload) => {
        waiting.push({ name, resolve: resolveDownload });
        settle();
      });
    },
    count: () => names.size,
  };
}

// Only the page itself, its inline module and the images it makes.
export function foreignRequests(requests) {
  return requests.filter((url) => !/^(file|data|blob):/.test(url));
}

// Chooses `paths` as sources and waits until every section has all its pages.
export async function chooseSources(page, paths) {
  const input = await page.$('#sources');
  await input.uploadFile(...paths);
  await waitForSections(page);
}

// Waits until every section is read and each page tile in the window shows
// its image.
export async function waitForSections(page) {
  await page.waitForFunction(() => {
    const sections = [...document.querySelectorAll('section[data-source]')];
    return sections.length > 0 && sections.every((s) => s.dataset.state === 'done');
  });
  await waitForWindow(page);
}

// Waits until each page tile in the window shows its image, decoded.
export async function waitForWindow(page) {
  await page.waitForFunction(() => [...document.querySelectorAll('.pages .page')].every((tile) => {
    const box = tile.getBoundingClientRect();
    if (box.bottom <= 0 || box.top >= innerHeight) return true;
    const img = tile.querySelector('img');
    return img !== null && img.complete && img.naturalWidth > 0;
  }), { polling: 50 });
}

// Every page tile of the section at `selector`, in order, each scrolled to
// until its image shows (the page makes the images of the tiles near the
// window only): its image's alt text, src, decoded size and, with
// `withBytes`, bytes in base64 (through its blob: URL, which needs
// bypassCsp in Chromium). The window is back at the top after.
export async function everyPage(page, selector, { withBytes = false } = {}) {
  return page.evaluate(async (selector, withBytes) => {
    const tiles = [...document.querySelectorAll(`${selector} .pages .page`)];
    const shown = (tile) => {
      const img = tile.querySelector('img');
      return img && img.complete && img.naturalWidth > 0 ? img : null;
    };
    const until = (test) => new Promise((resolve) => {
      const check = () => (test() ? resolve() : setTimeout(check, 10));
      check();
    });
    const pages = [];
    for (let i = 0; i < tiles.length;) {
      tiles[i].scrollIntoView({ block: 'start' });
      await until(() => shown(tiles[i]));
      // This tile and those after it that show their images now: nothing
      // moves the window, so none is let go meanwhile.
      while (i < tiles.length && shown(tiles[i])) {
        const img = shown(tiles[i]);
        let bytes = null;
        if (withBytes) {
          const buffer = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
          let text = '';
          for (let j = 0; j < buffer.length; j += 32768) text += String.fromCharCode(...buffer.subarray(j, j + 32768));
          bytes = btoa(text);
        }
        pages.push({ alt: img.alt, src: img.src, bytes, width: img.naturalWidth, height: img.naturalHeight });
        ++i;
      }
    }
    window.scrollTo(0, 0);
    return pages;
  }, selector, withBytes);
}

export function sectionSelector(name) {
  return `section[data-source="${CSS_escape(name)}"]`;
}

function CSS_escape(name) {
  return name.replace(/["\\]/g, '\\$&');
}

// What a section shows: every page's image alt text and bytes (see
// everyPage; bytes need bypassCsp), its messages and notes, and its
// download buttons in order, by what follows "download-" in their class
// ("png", "palette"), and their states.
export async function shownSection(page, name, { withBytes = true } = {}) {
  const selector = sectionSelector(name);
  const shown = await page.evaluate((selector) => {
    const section = document.querySelector(selector);
    if (!section) return null;
    const texts = (query) => [...section.querySelectorAll(query)].map((p) => p.textContent);
    const buttons = [...section.querySelectorAll('.actions button')];
    return {
      heading: section.querySelector('h2').textContent,
      count: section.querySelector('.count').textContent,
      messages: texts('p.message'),
      notes: texts('p.note'),
      downloads: buttons.map((button) => button.className.replace(/^download-/, '')),
      // Each download button: whether it is disabled.
      disabled: Object.fromEntries(buttons.map((button) => [button.className.replace(/^download-/, ''), button.disabled])),
    };
  }, selector);
  if (shown) shown.images = await everyPage(page, selector, { withBytes });
  return shown;
}

// ---- the program -----------------------------------------------------------

// A run's closing line, which the page, showing each source on its own, has not.
const summary = /^(Saved \d+ images? from|Changed \d+ of) \d+ source files?\.$/;

// The lines after the banner, less the "Saving" and "Kept" ones (of the
// folder a pack of a palette converts again, which the page, holding no
// folder, leaves to its user) and the summary, with `folder/` taken out.
function messageLines(stdout, folder) {
  const lines = stdout.split('\n');
  const body = lines.slice(lines.indexOf('') + 1)
    .filter((line) => line !== '' && !/^(Saving|Kept) : /.test(line) && !summary.test(line));
  return body.map((line) => line.split(`${folder}/`).join(''));
}

function runProgram(args, cwd) {
  const run = spawnSync(program, args, { cwd, encoding: 'utf8' });
  if (run.error) throw run.error;
  return run;
}

// Converts the bytes of the source at `path` with the program, in each of
// `formats` (as moduleFormats gives them), the copy named "source.tr2" so
// that every name converts. Gives each format's images by name (sorted)
// under its id, and the messages, the source named `name` in them.
export function convertWithProgram(path, name, formats) {
  const folder = temporaryFolder();
  try {
    cpSync(path, join(folder, 'source.tr2'));
    const result = { messages: null };
    for (const format of formats) {
      result[format.id] = new Map();
      const run = runProgram([...format.arguments, 'source.tr2'], folder);
      // A usage error: the program has no such option for the module's format.
      if (run.status === 2) throw new Error(`the program refuses ${format.arguments.join(' ')}: ${run.stderr}`);
      const lines = messageLines(run.stdout, join(folder, 'source')).map((line) => line.split('source.tr2').join(name));
      // The messages as the run in the format the page shows prints them: a line may name an image.
      if (result.messages === null || format.id === shownFormat) result.messages = lines;
      const images = join(folder, 'source');
      for (const file of existsSync(images) ? readdirSync(images).sort() : []) {
        result[format.id].set(file, readFileSync(join(images, file)));
      }
      rmSync(images, { recursive: true, force: true });
    }
    return result;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The palette files `vexapage --palette` writes for a copy of the source at
// `path` named `name` (GIMP's palette is named after it), by file name;
// none where it writes none.
export function paletteWithProgram(path, name) {
  const folder = temporaryFolder();
  try {
    cpSync(path, join(folder, name));
    runProgram(['--palette', '--', name], folder);
    const files = new Map();
    for (const entry of readdirSync(folder, { withFileTypes: true }).filter((e) => e.isDirectory())) {
      for (const file of readdirSync(join(folder, entry.name)).filter((f) => f.startsWith('palette.')).sort()) {
        files.set(file, readFileSync(join(folder, entry.name, file)));
      }
    }
    return files;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// Packs `images` (name -> bytes; palette files among them, as the image
// folder holds them) into a copy of the source at `path` named `name`, with
// --pack (and --png when `png`, --dither when `dither`, then the options
// `more`: ['--palette'], ['--pages', '3']). Gives the source's bytes after
// the run, its status and its messages, image names without folder.
export function packWithProgram(path, name, images, png, dither = false, more = []) {
  const folder = temporaryFolder();
  try {
    cpSync(path, join(folder, name));
    const imageFolder = join(folder, name.replace(/\.tr2$/i, ''));
    mkdirSync(imageFolder);
    for (const [file, bytes] of images) writeFileSync(join(imageFolder, file), bytes);
    const run = runProgram(['--pack', ...(png ? ['--png'] : []), ...(dither ? ['--dither'] : []), ...more, '--', name],
      folder);
    return { status: run.status, source: readFileSync(join(folder, name)), messages: messageLines(run.stdout, imageFolder) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// One sample source of `pages` pages, in a folder of its own: its path.
export function makeSampleSource(pages) {
  const folder = temporaryFolder();
  execFileSync(makeSamples, [folder, '1', String(pages)]);
  return join(folder, readdirSync(folder)[0]);
}

// Drops `files` ([name, bytes] pairs) on the element at `selector`, as a
// user drops them there.
export async function dropFiles(page, selector, files) {
  const encoded = files.map(([name, bytes]) => [name, Buffer.from(bytes).toString('base64')]);
  await page.evaluate((selector, files) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of files) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    const drop = new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
    document.querySelector(selector).dispatchEvent(drop);
  }, selector, encoded);
}

export function makeDemoSources() {
  const folder = temporaryFolder();
  execFileSync(makeSamples, [folder]);
  return folder;
}
