// The page in headless Chromium, opened from file://, against the program:
// the end-to-end tables' sources converted in both and compared byte for
// byte (every image shown, every zip entry, the palette files), edited
// images and palette files packed in both, with and without dithering, to
// a page count of their own or not, and each pack shown before it is saved;
// the notes on what a choice leaves out, the tiles of a long source made and
// let go as they pass, the page's keyboard use and narrow layout, and no
// request but the page's own. Run with node --test; see harness.mjs for the
// environment it reads.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

import {
  chooseSources, close, convertWithProgram, dropFiles, e2eSources, everyPage, fflate, foreignRequests, launch,
  makeDemoSources, makeSampleSource, moduleFormats, openPage, packWithProgram, paletteWithProgram, root,
  sectionSelector, shownFormat, shownSection, temporaryFolder, waitForSections, waitForWindow,
} from './harness.mjs';
import {
  bmpPixels, editedAct, editedGpl, moved, movedColour, offPalette, readPng, rgbPng, smallBmp, washedOut,
} from './fixtures.mjs';

let chromium;
let browser;
// The image formats, as the page's module lists them (see moduleFormats).
let formats;
// The format the page shows its pages in, alone.
let shownOnly;
before(async () => {
  chromium = await launch();
  browser = chromium.browser;
  await withPage({}, async ({ page }) => {
    formats = await moduleFormats(page);
  });
  shownOnly = formats.filter((format) => format.id === shownFormat);
});
after(async () => {
  if (chromium) await close(chromium);
});

// Opens the page, runs `body` on it, then checks what it asked for and
// that no script of it failed.
async function withPage(options, body) {
  const opened = await openPage(browser, options);
  try {
    await body(opened);
    assert.deepEqual(opened.errors, [], 'errors in the page');
    assert.deepEqual(foreignRequests(opened.requests), [], 'requests other than file:, data: and blob:');
  } finally {
    await opened.page.close();
  }
}

const stemOf = (name) => name.replace(/\.tr2$/i, '');
const foldersOf = (name) => ['', '.', '..'].includes(stemOf(name));

async function downloadZip(opened, name, button) {
  const download = opened.downloads.next(name);
  await opened.page.click(button);
  return fflate.unzipSync(new Uint8Array(await download));
}

function sameEntries(zip, stem, expected, what) {
  const names = Object.keys(zip).sort();
  assert.deepEqual(names, [...expected.keys()].map((file) => `${stem}/${file}`), `${what}: the zip's entries`);
  for (const [file, bytes] of expected) {
    assert.ok(Buffer.from(zip[`${stem}/${file}`]).equals(bytes), `${what}: ${stem}/${file} differs from the program's`);
  }
}

// The palette files the page offers, in its zip.
const paletteFiles = ['palette.gpl', 'palette.pal', 'palette.act', 'palette.png'];

// The palette zip holds the program's --palette files byte for byte (those
// it writes), and palette.png: 16 x 16 8-bit indexed, the palette's colours
// in its PLTE, pixel i index i.
function samePalette(zip, stem, expected, what) {
  assert.deepEqual(Object.keys(zip).sort(), paletteFiles.map((file) => `${stem}/${file}`).sort(),
    `${what}: the palette zip's entries`);
  for (const [file, bytes] of expected) {
    assert.ok(Buffer.from(zip[`${stem}/${file}`]).equals(bytes), `${what}: ${file} differs from the program's`);
  }
  const png = readPng(zip[`${stem}/palette.png`]);
  assert.deepEqual([png.width, png.height, png.depth, png.colourType], [16, 16, 8, 3], `${what}: palette.png's header`);
  assert.ok(png.palette.equals(expected.get('palette.act')), `${what}: palette.png's colours`);
  assert.deepEqual([...png.indices], Array.from({ length: 256 }, (_, i) => i), `${what}: palette.png's indices`);
}

// Chromium holds back a page's eleventh download: a page is given only as
// many sources as leave room for all their zips, the palette's among them.
const sourcesPerPage = () => Math.floor(10 / (formats.length + 1));

describe("the end-to-end tables' sources, converted as the program converts them", { skip: !e2eSources }, () => {
  const cases = e2eSources ? readdirSync(e2eSources).sort() : [];
  for (const title of cases) {
    it(title, async () => {
      const folder = join(e2eSources, title);
      const names = readdirSync(folder).sort();
      for (let first = 0; first < names.length; first += sourcesPerPage()) {
        const chosen = names.slice(first, first + sourcesPerPage());
        await withPage({ bypassCsp: true }, async (opened) => {
          await chooseSources(opened.page, chosen.map((name) => join(folder, name)));
          for (const name of chosen) {
            const expected = convertWithProgram(join(folder, name), name, formats);
            const shown = await shownSection(opened.page, name);
            assert.ok(shown, `no section for ${name}`);
            assert.equal(shown.heading, name);
            assert.deepEqual(shown.downloads, [...formats.map((format) => format.id), 'palette'],
              `${name}: a download button for each of the module's formats, in its order, then the palette's`);
            assert.deepEqual(shown.messages, expected.messages, `${name}: the messages`);
            assert.deepEqual(shown.images.map((image) => image.alt), [...expected.png.keys()].map((file) => file.slice(0, -4)),
              `${name}: the pages shown`);
            for (const image of shown.images) {
              assert.match(image.src, /^blob:/);
              assert.ok(Buffer.from(image.bytes, 'base64').equals(expected.png.get(`${image.alt}.png`)),
                `${name}: ${image.alt} differs from the program's PNG`);
            }
            const zipsOffered = expected.png.size > 0 && !foldersOf(name);
            for (const format of formats) {
              assert.equal(shown.disabled[format.id], !zipsOffered, `${name}: the ${format.name} button's state`);
            }
            const stem = stemOf(name);
            const section = sectionSelector(name);
            const palette = paletteWithProgram(join(folder, name), name);
            assert.equal(shown.disabled.palette, palette.size === 0, `${name}: the palette button's state`);
            if (palette.size > 0) {
              const zip = await downloadZip(opened, `${stem}-palette.zip`, `${section} .download-palette`);
              samePalette(zip, stem, palette, name);
            }
            if (!zipsOffered) continue;
            for (const format of formats) {
              sameEntries(await downloadZip(opened, `${stem}-${format.id}.zip`, `${section} .download-${format.id}`), stem,
                expected[format.id], name);
            }
          }
        });
      }
    });
  }
});

// ---- packing ---------------------------------------------------------------

// The sources of the packing cases, from the tables' dump.
const twoPages = () => join(e2eSources, 'one_source', 'a.tr2');
const onePage = () => join(e2eSources, 'two_sources_in_name_order', 'a.tr2');
const dataAfter = () => join(e2eSources, 'data_after_the_pages_is_not_read', 'a.tr2');
const cutInPage = () => join(e2eSources, 'cut_inside_a_page', 'cut.tr2');

// Each case names its source and makes its images from the program's own
// (`own.png`, `own.bmp`, and `own.palette`, its --palette files: name ->
// bytes); palette files among them pack the palette, as --palette does;
// `dither` packs as --dither does, `pages` as --pages does (the page count
// field set to it); `leftOut` is the notes the choice of the images gives.
const withPalette = (own, edits) => new Map([...own.palette, ...edits, ...own.bmp]);
// Entry 5 moved to a colour a level shows exactly, entry 6 to one none shows.
const exactAndNearest = (i, rgb) => (i === 5 ? movedColour(rgb) : i === 6 ? movedColour(rgb, 1) : rgb);
const packCases = [
  { title: 'images as the program wrote them leave the source as it was', source: twoPages, png: true,
    images: (own) => own.png },
  { title: 'BMPs as the program wrote them leave the source as it was', source: twoPages, png: false,
    images: (own) => own.bmp },
  { title: 'colours off the palette take the nearest ones', source: twoPages, png: false,
    images: (own) => new Map([...own.bmp].map(([file, bytes]) => [file, offPalette(bytes)])) },
  { title: 'colours off the palette, dithered as --pack --dither dithers them', source: twoPages, png: false, dither: true,
    images: (own) => new Map([...own.bmp].map(([file, bytes]) => [file, washedOut(bytes)])) },
  { title: 'colours off the palette here and there, dithered', source: twoPages, png: false, dither: true,
    images: (own) => new Map([...own.bmp].map(([file, bytes]) => [file, offPalette(bytes)])) },
  { title: 'an RGB PNG with palette colours moved', source: twoPages, png: true,
    images: (own) => new Map([['img001.png', rgbPng(moved(bmpPixels(own.bmp.get('img001.bmp'))))]]) },
  { title: 'an RGB PNG with palette colours moved, dithered: every pixel exact', source: twoPages, png: true, dither: true,
    images: (own) => new Map([['img001.png', rgbPng(moved(bmpPixels(own.bmp.get('img001.bmp'))))]]) },
  { title: 'an image that cannot be read refuses the pack', source: twoPages, png: true,
    images: (own) => new Map([['img000.png', rgbPng(moved(bmpPixels(own.bmp.get('img000.bmp'))))],
      ['img001.png', Buffer.from('not an image')]]) },
  { title: 'an image not of a page size refuses the pack', source: twoPages, png: false,
    images: () => new Map([['img000.bmp', smallBmp()]]) },
  { title: 'images of pages the source lacks are not read', source: twoPages, png: false,
    images: (own) => new Map([['img001.bmp', offPalette(own.bmp.get('img001.bmp'))], ['img005.bmp', smallBmp()]]),
    leftOut: ['Left out : img005.bmp (the source has 2 pages; --pages 6 packs it)'] },
  { title: 'an image past the page of a one-page source is left out', source: onePage, png: false,
    images: (own) => new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))], ['img001.bmp', smallBmp()]]),
    leftOut: ['Left out : img001.bmp (the source has 1 page; --pages 2 packs it)'] },
  { title: 'images not named as pages are left out; other files are not images', source: twoPages, png: false,
    images: (own) => new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))], ['img1.bmp', smallBmp()],
      ['img0001.BMP', smallBmp()], ['img2147483648.bmp', smallBmp()], ['img001.bmp.txt', Buffer.from('notes')]]),
    leftOut: ["Left out : img0001.BMP (not named as a page's image)", "Left out : img1.bmp (not named as a page's image)",
      "Left out : img2147483648.bmp (not named as a page's image)"] },
  { title: 'the data after the pages is kept', source: dataAfter, png: false,
    images: (own) => new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))]]) },
  { title: 'the data after the pages is kept, dithered', source: dataAfter, png: false, dither: true,
    images: (own) => new Map([['img000.bmp', washedOut(own.bmp.get('img000.bmp'))]]) },
  { title: 'a source cut inside a page is not packed', source: cutInPage, png: false,
    images: (own) => new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))], ['img001.bmp', smallBmp()]]) },
  { title: 'an edited palette.gpl packs the palette: an exact level and a nearest one', source: twoPages, png: false,
    images: (own) => withPalette(own, [['palette.gpl', editedGpl(own.palette.get('palette.gpl'), exactAndNearest)]]) },
  { title: 'palette files as the program wrote them leave the source as it was', source: twoPages, png: true,
    images: (own) => new Map([...own.palette, ...own.png]) },
  { title: 'an RGB palette.png alone, no images, edited in two entries', source: onePage, png: false,
    images: (own) => new Map([['palette.png', rgbPng(editedAct(own.palette.get('palette.act'), exactAndNearest), 16)]]) },
  { title: 'two palette files edited differently refuse the pack', source: twoPages, png: false,
    images: (own) => withPalette(own, [['palette.gpl', editedGpl(own.palette.get('palette.gpl'), exactAndNearest)],
      ['palette.act', editedAct(own.palette.get('palette.act'), (i, rgb) => (i === 5 ? movedColour(rgb, 2) : rgb))]]) },
  { title: 'the page count raised, the new page from its image', source: twoPages, png: false, pages: 3,
    images: (own) => new Map([['img002.bmp', offPalette(own.bmp.get('img000.bmp'))], ['img004.bmp', smallBmp()]]),
    leftOut: ['Left out : img004.bmp (past --pages 3)'] },
  { title: 'the page count raised without the new page\'s image refuses the pack', source: twoPages, png: true, pages: 4,
    images: (own) => new Map([['img002.png', own.png.get('img000.png')]]) },
  { title: 'the page count lowered drops the pages past it', source: twoPages, png: false, pages: 1,
    images: (own) => new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))],
      ['img001.bmp', offPalette(own.bmp.get('img001.bmp'))]]),
    leftOut: ['Left out : img001.bmp (past --pages 1)'] },
  { title: 'the page count lowered, with the data after the pages kept', source: dataAfter, png: false, pages: 0,
    images: () => new Map() },
  { title: 'the palette and the page count packed at once', source: onePage, png: false, pages: 2,
    images: (own) => withPalette(own, [['palette.gpl', editedGpl(own.palette.get('palette.gpl'), exactAndNearest)],
      ['img001.bmp', own.bmp.get('img000.bmp')]]) },
];

// Sets the page count field of the section at `section` to `pages`, as a user types it.
async function setPageCount(page, section, pages) {
  await page.$eval(`${section} .page-count`, (field, pages) => {
    field.value = String(pages);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, pages);
}

// Chooses the images (and palette files; name -> bytes) in the source's
// section, and waits for the notes on them. The page reads the files when
// it packs them: they stay until it closes.
async function chooseInPage(opened, name, images) {
  const folder = temporaryFolder();
  opened.page.once('close', () => rmSync(folder, { recursive: true, force: true }));
  const paths = [];
  for (const [file, bytes] of images) {
    writeFileSync(join(folder, file), bytes);
    paths.push(join(folder, file));
  }
  const section = sectionSelector(name);
  const input = await opened.page.$(`${section} input.images`);
  await input.uploadFile(...paths);
  await opened.page.waitForFunction((s) => document.querySelector(`${s} .image-notes`).childElementCount > 0, {}, section);
}

// Chooses the images (see chooseInPage; none, none chosen), sets the
// section's dither box and its page count (when `pages` is given), and asks
// for the pack, which is shown, not saved (see savePack). Gives the number
// of downloads before it.
async function packInPage(opened, name, images, { dither = false, pages } = {}) {
  const section = sectionSelector(name);
  if (images.size > 0) await chooseInPage(opened, name, images);
  if (pages !== undefined) await setPageCount(opened.page, section, pages);
  if (await opened.page.$eval(`${section} .dither`, (box) => box.checked) !== dither) {
    await opened.page.click(`${section} .dither`);
  }
  const before = opened.downloads.count();
  await opened.page.click(`${section} .preview-packed`);
  await opened.page.waitForFunction((s) => !document.querySelector(`${s} .preview-packed`).disabled &&
    document.querySelector(`${s} .pack-messages p.message`), {}, section);
  return { before };
}

// Saves the pack the section shows: the bytes downloaded.
async function savePack(opened, name) {
  const download = opened.downloads.next(name);
  await opened.page.click(`${sectionSelector(name)} .download-packed`);
  return Buffer.from(await download);
}

// Whether the section offers to save a pack.
const offersSave = (opened, name) => opened.page.$eval(`${sectionSelector(name)} .download-packed`, (b) => !b.hidden);

// The program's lines of a pack as the page shows the pack before it is
// saved: as a dry run says them, nothing written yet.
const asShown = (lines) => lines.map((line) => line.replace(/^Writing : /, 'Would write : '));

// The palette files' names, as the page takes them among the images.
const isPaletteFile = (file) => paletteFiles.includes(file);

// The PNGs the program writes of a source of these bytes named `name`.
function pngsOfBytes(bytes, name) {
  const folder = temporaryFolder();
  try {
    writeFileSync(join(folder, name), bytes);
    return convertWithProgram(join(folder, name), name, shownOnly).png;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

function sameImages(shown, expected, what) {
  assert.deepEqual(shown.map((image) => image.alt), [...expected.keys()].map((file) => file.slice(0, -4)),
    `${what}: the pages`);
  for (const image of shown) {
    assert.ok(Buffer.from(image.bytes, 'base64').equals(expected.get(`${image.alt}.png`)), `${what}: ${image.alt}`);
  }
}

const leftOutNotes = (shown) => shown.notes.filter((note) => note.startsWith('Left out : '));

describe('packing edited images, as the program packs them', { skip: !e2eSources }, () => {
  for (const c of packCases) {
    it(c.title, async () => {
      const sourcePath = c.source();
      const name = basename(sourcePath);
      const own = { ...convertWithProgram(sourcePath, name, formats), palette: paletteWithProgram(sourcePath, name) };
      const images = c.images(own);
      // Palette files among the images pack the palette, as --palette does.
      const more = [...([...images.keys()].some(isPaletteFile) ? ['--palette'] : []),
        ...(c.pages === undefined ? [] : ['--pages', String(c.pages)])];
      const expected = packWithProgram(sourcePath, name, images, c.png, c.dither, more);
      // What the program says of the images it leaves out, where it says so,
      // the page says in its notes.
      const programLeftOut = expected.messages.filter((line) => line.startsWith('Left out : '));
      const packMessages = asShown(expected.messages.filter((line) => !line.startsWith('Left out : ')));
      await withPage({ bypassCsp: true }, async (opened) => {
        await chooseSources(opened.page, [sourcePath]);
        const { before } = await packInPage(opened, name, images, { dither: c.dither, pages: c.pages });
        const shown = await shownSection(opened.page, name);
        // The conversion's lines first (for a damaged source), then the pack's.
        const packLines = shown.messages.slice(shown.messages.length - packMessages.length);
        assert.deepEqual(packLines, packMessages, 'the pack\'s lines');
        assert.deepEqual(leftOutNotes(shown), c.leftOut ?? [], 'the images left out');
        if (programLeftOut.length > 0) assert.deepEqual(leftOutNotes(shown), programLeftOut, 'the program\'s Left out lines');
        // The tiles show the source as the pack leaves it: the program's own
        // images of it (of the source as it was, when refused).
        sameImages(shown.images, pngsOfBytes(expected.source, name), 'the pages shown by the pack');
        assert.equal(opened.downloads.count(), before, 'nothing is saved before the save button');
        assert.equal(await offersSave(opened, name), expected.status === 0, 'the save button is offered');
        if (expected.status === 0) {
          assert.ok((await savePack(opened, name)).equals(expected.source), 'the packed source differs from the program\'s');
        }
      });
    });
  }

  it('packs colours off the palette differently with dithering, each as the program does', async () => {
    const sourcePath = twoPages();
    const own = convertWithProgram(sourcePath, 'a.tr2', formats);
    const images = new Map([...own.bmp].map(([file, bytes]) => [file, washedOut(bytes)]));
    const plain = packWithProgram(sourcePath, 'a.tr2', images, false, false);
    const dithered = packWithProgram(sourcePath, 'a.tr2', images, false, true);
    assert.ok(!plain.source.equals(dithered.source), 'the images are ones dithering changes');
    await withPage({ bypassCsp: true }, async (opened) => {
      await chooseSources(opened.page, [sourcePath]);
      const packed = async (dither) => {
        await packInPage(opened, 'a.tr2', images, { dither });
        return savePack(opened, 'a.tr2');
      };
      assert.ok((await packed(false)).equals(plain.source), 'without dithering');
      assert.ok((await packed(true)).equals(dithered.source), 'with dithering');
      // The second pack's pages replace the first's in the tiles.
      const shown = await shownSection(opened.page, 'a.tr2');
      sameImages(shown.images, pngsOfBytes(dithered.source, 'a.tr2'), 'the pages shown after the second pack');
    });
  });

  it('shows a pack before it saves it, and lets it go when what is packed changes', async () => {
    const sourcePath = twoPages();
    const own = convertWithProgram(sourcePath, 'a.tr2', formats);
    const images = new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))]]);
    const expected = packWithProgram(sourcePath, 'a.tr2', images, false);
    const packedPngs = pngsOfBytes(expected.source, 'a.tr2');
    const ownPngs = pngsOfBytes(readFileSync(sourcePath), 'a.tr2');
    await withPage({ bypassCsp: true }, async (opened) => {
      const { page } = opened;
      await chooseSources(page, [sourcePath]);
      const section = sectionSelector('a.tr2');
      const changes = [
        ['the images chosen again', () => chooseInPage(opened, 'a.tr2', images)],
        ['the dither box', () => page.click(`${section} .dither`)],
        ['the page count', () => setPageCount(page, section, 1)],
      ];
      for (const [what, change] of changes) {
        const { before } = await packInPage(opened, 'a.tr2', images, { pages: 2 });
        const shown = await shownSection(page, 'a.tr2');
        assert.deepEqual(shown.messages, asShown(expected.messages), `${what}: the pack's lines`);
        sameImages(shown.images, packedPngs, `${what}: the pages as packed`);
        assert.equal(opened.downloads.count(), before, `${what}: nothing saved yet`);
        assert.equal(await offersSave(opened, 'a.tr2'), true, `${what}: the save button`);
        await change();
        const after = await shownSection(page, 'a.tr2');
        assert.deepEqual(after.messages, [], `${what}: the pack's lines go`);
        assert.equal(await offersSave(opened, 'a.tr2'), false, `${what}: and the save button`);
        sameImages(after.images, ownPngs, `${what}: the tiles show the source's own pages`);
      }
      await packInPage(opened, 'a.tr2', images, { pages: 2 });
      assert.ok((await savePack(opened, 'a.tr2')).equals(expected.source), 'the pack saved');
      assert.equal(await offersSave(opened, 'a.tr2'), true, 'a pack saved can be saved again');
    });
  });

  it('takes images and sources dropped on the page', async () => {
    const sourcePath = twoPages();
    const own = convertWithProgram(sourcePath, 'a.tr2', formats);
    const images = new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))]]);
    const expected = packWithProgram(sourcePath, 'a.tr2', images, false);
    await withPage({}, async (opened) => {
      await dropFiles(opened.page, 'main', [['a.tr2', readFileSync(sourcePath)]]);
      await waitForSections(opened.page);
      await dropFiles(opened.page, `${sectionSelector('a.tr2')} .pages`, [['img000.bmp', images.get('img000.bmp')]]);
      await opened.page.click(`${sectionSelector('a.tr2')} .preview-packed`);
      await opened.page.waitForFunction((s) => !document.querySelector(`${s} .download-packed`).hidden, {},
        sectionSelector('a.tr2'));
      assert.ok((await savePack(opened, 'a.tr2')).equals(expected.source));
    });
  });
});

// ---- the page as people use it ---------------------------------------------

describe('the page as people use it', () => {
  let demo;
  let demoSources;
  before(() => {
    demo = makeDemoSources();
    demoSources = readdirSync(demo).sort().map((name) => join(demo, name));
  });

  it('works under its own content policy, opened from file://', async () => {
    await withPage({}, async (opened) => {
      await chooseSources(opened.page, demoSources);
      for (const path of demoSources) {
        const decoded = (await everyPage(opened.page, sectionSelector(basename(path))))
          .map((image) => image.width === 256 && image.height === 256);
        assert.ok(decoded.length > 0 && decoded.every(Boolean), `${basename(path)}: every page decodes as 256 x 256`);
      }
      const zip = await downloadZip(opened, 'rings-png.zip', `${sectionSelector('rings.tr2')} .download-png`);
      assert.ok(Object.keys(zip).length > 0);
    });
  });

  it('writes the same pages itself where it cannot start helpers', { skip: !e2eSources }, async () => {
    const path = join(e2eSources, 'more_than_a_hundred_pages', 'big.tr2');
    const expected = convertWithProgram(path, 'big.tr2', shownOnly);
    await withPage({ bypassCsp: true, workers: false }, async (opened) => {
      await chooseSources(opened.page, [path]);
      const shown = await shownSection(opened.page, 'big.tr2');
      assert.equal(shown.images.length, expected.png.size);
      for (const image of shown.images) {
        assert.ok(Buffer.from(image.bytes, 'base64').equals(expected.png.get(`${image.alt}.png`)), image.alt);
      }
    });
  });

  it('says once per choice which files it leaves out, and clears the choosers', async () => {
    const source = makeSampleSource(2);
    const name = basename(source);
    const folder = temporaryFolder();
    const file = (file) => {
      writeFileSync(join(folder, file), 'not read');
      return join(folder, file);
    };
    try {
      await withPage({}, async (opened) => {
        const { page } = opened;
        const notes = (selector) => page.$$eval(`${selector} p.note`, (ps) => ps.map((p) => p.textContent));
        const leftOut = async (selector) => (await notes(selector)).filter((text) => text.startsWith('Left out : '));
        const chosen = (selector) => page.$eval(selector, (input) => input.files.length);
        const notesSay = (selector, text) => page.waitForFunction((s, t) => document.querySelector(s).textContent.includes(t),
          {}, selector, text);

        const sources = await page.$('#sources');
        await sources.uploadFile(source, file('readme.txt'));
        await waitForSections(page);
        assert.deepEqual(await notes('#notes'), ['Left out : readme.txt (its name does not end in .tr2)']);
        assert.equal(await chosen('#sources'), 0, 'the source chooser is cleared');
        await sources.uploadFile(file('img000.png'));
        await notesSay('#notes', 'img000.png');
        assert.deepEqual(await notes('#notes'), ['Left out : img000.png (its name does not end in .tr2)'],
          'the notes of the last choice alone');

        const section = sectionSelector(name);
        const images = await page.$(`${section} input.images`);
        await images.uploadFile(file('img1.png'), file('img002.bmp'), file('img001.tga'), file('notes.txt'));
        await notesSay(`${section} .image-notes`, 'img002.bmp');
        const unnamed = "Left out : img1.png (not named as a page's image)";
        assert.deepEqual(await leftOut(`${section} .image-notes`),
          ['Left out : img002.bmp (the source has 2 pages; --pages 3 packs it)', unnamed]);
        assert.equal(await chosen(`${section} input.images`), 0, 'the image chooser is cleared');
        const packable = () => page.$eval(`${section} .preview-packed`, (button) => !button.disabled);
        assert.equal(await packable(), true, 'img001.tga is taken');

        // The same choice judged again as the page count field changes.
        const countCases = [
          { pages: 1, leftOut: ['Left out : img001.tga (past --pages 1)', 'Left out : img002.bmp (past --pages 1)', unnamed],
            packable: true },
          { pages: 3, leftOut: [unnamed], packable: false, note: 'Choose the images of one format: ' },
          { pages: '2.5', leftOut: ['Left out : img002.bmp (the source has 2 pages; --pages 3 packs it)', unnamed],
            packable: false, note: 'The page count is a whole number from 0 to 2147483647.' },
          { pages: 2, leftOut: ['Left out : img002.bmp (the source has 2 pages; --pages 3 packs it)', unnamed],
            packable: true, note: 'To pack: img001.tga' },
        ];
        for (const c of countCases) {
          await setPageCount(page, section, c.pages);
          const notesNow = await notes(`${section} .image-notes`);
          assert.deepEqual(notesNow.filter((text) => text.startsWith('Left out : ')), c.leftOut, `${c.pages} pages: left out`);
          if (c.note) assert.ok(notesNow.some((text) => text.startsWith(c.note)), `${c.pages} pages: ${notesNow.join(' | ')}`);
          assert.equal(await packable(), c.packable, `${c.pages} pages: the pack button's state`);
        }

        await dropFiles(page, `${section} .pages`, [['IMG01.TGA', Buffer.from('x')], ['img000.bmp', Buffer.from('x')]]);
        await notesSay(`${section} .image-notes`, 'IMG01.TGA');
        assert.deepEqual(await leftOut(`${section} .image-notes`), ["Left out : IMG01.TGA (not named as a page's image)"],
          'a drop\'s notes in place of the choice\'s');

        // The palette files are taken in any letter case, palette.png among them, and listed first.
        await dropFiles(page, `${section} .pages`, [['img000.bmp', Buffer.from('x')], ['palette.png', Buffer.from('x')],
          ['PALETTE.GPL', Buffer.from('x')], ['palette.txt', Buffer.from('x')]]);
        await notesSay(`${section} .image-notes`, 'PALETTE.GPL');
        assert.deepEqual(await notes(`${section} .image-notes`), ['To pack: PALETTE.GPL, palette.png, img000.bmp']);
      });
    } finally {
      rmSync(dirname(source), { recursive: true, force: true });
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it('makes the images of a long source as their tiles come near the window, and lets them go', async () => {
    const source = makeSampleSource(300);
    const name = basename(source);
    try {
      const expected = convertWithProgram(source, name, shownOnly).png;
      await withPage({ bypassCsp: true }, async (opened) => {
        const { page } = opened;
        await chooseSources(page, [source]);
        const section = sectionSelector(name);
        // The tiles, how many hold an image, and the first and last pages' images.
        const state = () => page.evaluate((s) => {
          const tiles = [...document.querySelectorAll(`${s} .pages .page`)];
          const image = (tile) => {
            const img = tile.querySelector('img');
            return img && { alt: img.alt, src: img.src };
          };
          return { tiles: tiles.length, images: document.querySelectorAll(`${s} .pages img`).length,
            first: image(tiles[0]), last: image(tiles[tiles.length - 1]) };
        }, section);
        // An image's bytes through its URL; null once the URL is revoked.
        const bytesOf = async (src) => {
          const base64 = await page.evaluate(async (src) => {
            try {
              const buffer = new Uint8Array(await (await fetch(src)).arrayBuffer());
              let text = '';
              for (let i = 0; i < buffer.length; i += 32768) text += String.fromCharCode(...buffer.subarray(i, i + 32768));
              return btoa(text);
            } catch {
              return null;
            }
          }, src);
          return base64 === null ? null : Buffer.from(base64, 'base64');
        };
        const scroll = async (to) => {
          await page.evaluate((s, to) => {
            const tiles = document.querySelectorAll(`${s} .pages .page`);
            tiles[to === 'end' ? tiles.length - 1 : 0].scrollIntoView();
          }, section, to);
          await waitForWindow(page);
        };

        const top = await state();
        assert.equal(top.tiles, 300);
        assert.ok(top.images > 0 && top.images < 300, `only the tiles near the window hold images: ${top.images}`);
        assert.equal(top.first.alt, 'img000');
        assert.equal(top.last, null);
        assert.ok((await bytesOf(top.first.src)).equals(expected.get('img000.png')));

        await scroll('end');
        const end = await state();
        assert.equal(end.last?.alt, 'img299', 'the last page shows when scrolled to');
        assert.ok((await bytesOf(end.last.src)).equals(expected.get('img299.png')));
        assert.equal(end.first, null, 'the first page\'s image is let go');
        assert.equal(await bytesOf(top.first.src), null, 'and its URL revoked');

        await scroll('top');
        const again = await state();
        assert.equal(again.first?.alt, 'img000', 'the first page\'s image comes back');
        assert.notEqual(again.first.src, top.first.src);
        assert.ok((await bytesOf(again.first.src)).equals(expected.get('img000.png')));
        assert.equal(again.last, null, 'the last page\'s image is let go');
      });
    } finally {
      rmSync(dirname(source), { recursive: true, force: true });
    }
  });

  it('labels every control, reaches each by keyboard and shows a page large', async () => {
    await withPage({}, async (opened) => {
      const { page } = opened;
      await chooseSources(page, demoSources.slice(0, 1));
      const unnamed = await page.evaluate(() => {
        const controls = [...document.querySelectorAll('button, input, select, textarea, [tabindex]')];
        const nameOf = (element) => {
          if (element.getAttribute('aria-label')) return element.getAttribute('aria-label');
          if (element.labels?.length) return [...element.labels].map((label) => label.textContent).join(' ');
          return element.textContent;
        };
        return controls.filter((element) => !element.closest('dialog') || element.id === 'viewer-close')
          .filter((element) => nameOf(element).trim() === '').map((element) => element.outerHTML.slice(0, 80));
      });
      assert.deepEqual(unnamed, [], 'controls without a name');

      // Tab from the top: every enabled control in turn.
      const reached = new Set();
      await page.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < 40; ++i) {
        await page.keyboard.press('Tab');
        reached.add(await page.evaluate(() => {
          const e = document.activeElement;
          return e.id || e.className || e.name || e.tagName;
        }));
      }
      const downloads = [...formats.map((format) => `download-${format.id}`), 'download-palette'];
      for (const control of ['sources', 'zoom', ...downloads, 'images', 'dither', 'page-count', 'page']) {
        assert.ok(reached.has(control), `${control} is not reached by Tab: ${[...reached].join(', ')}`);
      }

      await page.focus('.pages .page');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.getElementById('viewer').open), true, 'Enter shows the page large');
      assert.match(await page.evaluate(() => document.getElementById('viewer-title').textContent), /img000/);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.getElementById('viewer').open), false, 'Escape closes it');

      await page.focus('input[name=zoom][value="1"]');
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.evaluate(() => document.body.classList.contains('zoom-2')), true, 'arrow keys choose 2x');
    });
  });

  it('holds its layout on a narrow window, at 1x and 2x', async () => {
    await withPage({ width: 360, height: 740 }, async (opened) => {
      const { page } = opened;
      await chooseSources(page, demoSources);
      const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.equal(await overflow(), 0, 'no sideways scrolling at 1x');
      await page.click('input[name=zoom][value="2"]');
      assert.equal(await overflow(), 0, 'no sideways scrolling at 2x');
    });
  });

  it('saves a screenshot with the demo sources, for the README', async () => {
    await withPage({ width: 1100, height: 820 }, async (opened) => {
      await chooseSources(opened.page, demoSources.filter((path) => /rings|gradients/.test(path)));
      await opened.page.evaluate(() => Promise.all([...document.querySelectorAll('.pages img')].map((img) => img.decode())));
      const path = process.env.VEXAPAGE_SCREENSHOT ?? join(root, 'build', 'web', 'page-screenshot.png');
      mkdirSync(dirname(path), { recursive: true });
      await opened.page.screenshot({ path });
    });
  });
});
