// The page in headless Chromium, opened from file://, against the program:
// the end-to-end tables' sources converted in both and compared byte for
// byte (every image shown, every zip entry), edited images packed in both,
// the page's keyboard use and narrow layout, and no request but the page's
// own. Run with node --test; see harness.mjs for the environment it reads.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

import {
  chooseSources, close, convertWithProgram, e2eSources, fflate, foreignRequests, launch, makeDemoSources, openPage,
  imageFormats, packWithProgram, root, sectionSelector, shownSection, temporaryFolder, waitForSections,
} from './harness.mjs';
import { bmpPixels, moved, offPalette, rgbPng, smallBmp } from './fixtures.mjs';

let chromium;
let browser;
before(async () => {
  chromium = await launch();
  browser = chromium.browser;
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

// Chromium holds back a page's eleventh download: a page is given only as
// many sources as leave room for all their zips.
const sourcesPerPage = Math.floor(10 / imageFormats.length);

describe("the end-to-end tables' sources, converted as the program converts them", { skip: !e2eSources }, () => {
  const cases = e2eSources ? readdirSync(e2eSources).sort() : [];
  for (const title of cases) {
    it(title, async () => {
      const folder = join(e2eSources, title);
      const names = readdirSync(folder).sort();
      for (let first = 0; first < names.length; first += sourcesPerPage) {
        const chosen = names.slice(first, first + sourcesPerPage);
        await withPage({ bypassCsp: true }, async (opened) => {
          await chooseSources(opened.page, chosen.map((name) => join(folder, name)));
          for (const name of chosen) {
            const expected = convertWithProgram(join(folder, name), name);
            const shown = await shownSection(opened.page, name);
            assert.ok(shown, `no section for ${name}`);
            assert.equal(shown.heading, name);
            assert.deepEqual(shown.messages, expected.messages, `${name}: the messages`);
            assert.deepEqual(shown.images.map((image) => image.alt), [...expected.png.keys()].map((file) => file.slice(0, -4)),
              `${name}: the pages shown`);
            for (const image of shown.images) {
              assert.match(image.src, /^blob:/);
              assert.ok(Buffer.from(image.bytes, 'base64').equals(expected.png.get(`${image.alt}.png`)),
                `${name}: ${image.alt} differs from the program's PNG`);
            }
            const zipsOffered = expected.png.size > 0 && !foldersOf(name);
            for (const format of imageFormats) {
              assert.equal(shown.disabled[format], !zipsOffered, `${name}: the ${format} button's state`);
            }
            if (!zipsOffered) continue;
            const stem = stemOf(name);
            const section = sectionSelector(name);
            for (const format of imageFormats) {
              sameEntries(await downloadZip(opened, `${stem}-${format}.zip`, `${section} .download-${format}`), stem,
                expected[format], name);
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
const dataAfter = () => join(e2eSources, 'data_after_the_pages_is_not_read', 'a.tr2');
const cutInPage = () => join(e2eSources, 'cut_inside_a_page', 'cut.tr2');

// Each case names its source and makes its images from the program's own
// (`own.png`, `own.bmp`: name -> bytes).
const packCases = [
  { title: 'images as the program wrote them leave the source as it was', source: twoPages, png: true,
    images: (own) => own.png },
  { title: 'BMPs as the program wrote them leave the source as it was', source: twoPages, png: false,
    images: (own) => own.bmp },
  { title: 'colours off the palette take the nearest ones', source: twoPages, png: false,
    images: (own) => new Map([...own.bmp].map(([file, bytes]) => [file, offPalette(bytes)])) },
  { title: 'an RGB PNG with palette colours moved', source: twoPages, png: true,
    images: (own) => new Map([['img001.png', rgbPng(moved(bmpPixels(own.bmp.get('img001.bmp'))))]]) },
  { title: 'an image that cannot be read refuses the pack', source: twoPages, png: true,
    images: (own) => new Map([['img000.png', rgbPng(moved(bmpPixels(own.bmp.get('img000.bmp'))))],
      ['img001.png', Buffer.from('not an image')]]) },
  { title: 'an image not of a page size refuses the pack', source: twoPages, png: false,
    images: () => new Map([['img000.bmp', smallBmp()]]) },
  { title: 'images of pages the source lacks are not read', source: twoPages, png: false,
    images: (own) => new Map([['img001.bmp', offPalette(own.bmp.get('img001.bmp'))], ['img005.bmp', smallBmp()]]) },
  { title: 'the data after the pages is kept', source: dataAfter, png: false,
    images: (own) => new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))]]) },
  { title: 'a source cut inside a page is not packed', source: cutInPage, png: false,
    images: (own) => new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))], ['img001.bmp', smallBmp()]]) },
];

// Chooses the images in the source's section and packs them.
async function packInPage(opened, name, images) {
  const folder = temporaryFolder();
  const paths = [];
  for (const [file, bytes] of images) {
    writeFileSync(join(folder, file), bytes);
    paths.push(join(folder, file));
  }
  const section = sectionSelector(name);
  const input = await opened.page.$(`${section} input.images`);
  await input.uploadFile(...paths);
  await opened.page.waitForFunction((s) => !document.querySelector(`${s} .download-packed`).disabled, {}, section);
  const before = opened.downloads.count();
  await opened.page.click(`${section} .download-packed`);
  await opened.page.waitForFunction((s) => !document.querySelector(`${s} .download-packed`).disabled, {}, section);
  rmSync(folder, { recursive: true, force: true });
  return { before };
}

describe('packing edited images, as the program packs them', { skip: !e2eSources }, () => {
  for (const c of packCases) {
    it(c.title, async () => {
      const sourcePath = c.source();
      const name = basename(sourcePath);
      const own = convertWithProgram(sourcePath, name);
      const images = c.images(own);
      const expected = packWithProgram(sourcePath, name, images, c.png);
      await withPage({}, async (opened) => {
        await chooseSources(opened.page, [sourcePath]);
        const download = expected.status === 0 ? opened.downloads.next(name) : null;
        const { before } = await packInPage(opened, name, images);
        const shown = await shownSection(opened.page, name, { withBytes: false });
        // The conversion's lines first (for a damaged source), then the pack's.
        const packLines = shown.messages.slice(shown.messages.length - expected.messages.length);
        assert.deepEqual(packLines, expected.messages, 'the pack\'s lines');
        if (download) {
          assert.ok(Buffer.from(await download).equals(expected.source), 'the packed source differs from the program\'s');
        } else {
          assert.equal(opened.downloads.count(), before, 'a refused pack saves nothing');
        }
      });
    });
  }

  it('takes images and sources dropped on the page', async () => {
    const sourcePath = twoPages();
    const own = convertWithProgram(sourcePath, 'a.tr2');
    const images = new Map([['img000.bmp', offPalette(own.bmp.get('img000.bmp'))]]);
    const expected = packWithProgram(sourcePath, 'a.tr2', images, false);
    await withPage({}, async (opened) => {
      const drop = (selector, files) => opened.page.evaluate((selector, files) => {
        const transfer = new DataTransfer();
        for (const [name, base64] of files) {
          transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
        }
        document.querySelector(selector).dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, selector, files);
      const base64 = (bytes) => Buffer.from(bytes).toString('base64');
      await drop('main', [['a.tr2', base64(readFileSync(sourcePath))]]);
      await waitForSections(opened.page);
      await drop(`${sectionSelector('a.tr2')} .pages`, [['img000.bmp', base64(images.get('img000.bmp'))]]);
      const download = opened.downloads.next('a.tr2');
      await opened.page.click(`${sectionSelector('a.tr2')} .download-packed`);
      assert.ok(Buffer.from(await download).equals(expected.source));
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
      const decoded = await opened.page.evaluate(async () => {
        const images = [...document.querySelectorAll('.pages img')];
        await Promise.all(images.map((img) => img.decode()));
        return images.map((img) => img.naturalWidth === 256 && img.naturalHeight === 256);
      });
      assert.ok(decoded.length > 0 && decoded.every(Boolean), 'every page decodes as 256 x 256');
      const zip = await downloadZip(opened, 'rings-png.zip', `${sectionSelector('rings.tr2')} .download-png`);
      assert.ok(Object.keys(zip).length > 0);
    });
  });

  it('writes the same pages itself where it cannot start helpers', { skip: !e2eSources }, async () => {
    const path = join(e2eSources, 'more_than_a_hundred_pages', 'big.tr2');
    const expected = convertWithProgram(path, 'big.tr2');
    await withPage({ bypassCsp: true, workers: false }, async (opened) => {
      await chooseSources(opened.page, [path]);
      const shown = await shownSection(opened.page, 'big.tr2');
      assert.equal(shown.images.length, expected.png.size);
      for (const image of shown.images) {
        assert.ok(Buffer.from(image.bytes, 'base64').equals(expected.png.get(`${image.alt}.png`)), image.alt);
      }
    });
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
      for (const control of ['sources', 'zoom', 'download-png', 'download-bmp', 'download-tga', 'images', 'page']) {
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
