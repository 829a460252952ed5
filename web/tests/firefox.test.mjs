// The page in headless Firefox (Debian's firefox-esr, driven by
// puppeteer-core over WebDriver BiDi), opened from file://: each source's
// pages shown as the program counts them, every one decoding as 256 x 256
// when scrolled to, a damaged source's message in its section, no script
// error and no request but the page's own. The bytes are the Chromium tests' concern:
// both browsers run the same module.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import {
  chooseSources, convertWithProgram, everyPage, foreignRequests, launchFirefox, makeDemoSources, moduleFormats, pagePath,
  sectionSelector, shownFormat,
} from './harness.mjs';

const firefox = process.env.VEXAPAGE_FIREFOX ?? '/usr/bin/firefox-esr';

describe('the page in Firefox', { skip: !existsSync(firefox) && `no ${firefox}` }, () => {
  let browser;
  let demo;
  before(async () => {
    browser = await launchFirefox(firefox);
    demo = makeDemoSources();
    const first = readdirSync(demo).sort()[0];
    writeFileSync(join(demo, 'damaged.tr2'), readFileSync(join(demo, first)).subarray(0, 70000));
  });
  after(async () => {
    if (browser) await browser.close();
    if (demo) rmSync(demo, { recursive: true, force: true });
  });

  it('shows every page of each source and a damaged one\'s message', async () => {
    const page = await browser.newPage();
    const requests = [];
    const errors = [];
    page.on('request', (request) => requests.push(request.url()));
    page.on('pageerror', (error) => errors.push(String(error)));
    try {
      await page.goto(pathToFileURL(pagePath).href, { waitUntil: 'load' });
      const shownOnly = (await moduleFormats(page)).filter((format) => format.id === shownFormat);
      const names = readdirSync(demo).sort();
      await chooseSources(page, names.map((name) => join(demo, name)));
      const shown = {};
      for (const name of await page.$$eval('section[data-source]', (sections) => sections.map((s) => s.dataset.source))) {
        // Each page scrolled to: the page makes the images near the window only.
        const images = await everyPage(page, sectionSelector(name));
        shown[name] = {
          alts: images.map((img) => img.alt),
          decoded: images.every((img) => img.width === 256 && img.height === 256),
          messages: await page.$$eval(`${sectionSelector(name)} p.message`, (ps) => ps.map((p) => p.textContent)),
        };
      }
      assert.deepEqual(Object.keys(shown).sort(), names);
      for (const name of names) {
        const expected = convertWithProgram(join(demo, name), name, shownOnly);
        const alts = [...expected.png.keys()].map((file) => file.replace(/\.png$/, ''));
        assert.deepEqual(shown[name].alts, alts, `${name}: its pages`);
        assert.ok(shown[name].decoded, `${name}: every page decodes as 256 x 256`);
        assert.deepEqual(shown[name].messages, expected.messages, `${name}: its messages`);
      }
      assert.ok(shown['damaged.tr2'].messages.length > 0, 'the damaged source says so');
      assert.deepEqual(errors, [], 'errors in the page');
      assert.deepEqual(foreignRequests(requests), [], 'requests other than file:, data: and blob:');
    } finally {
      await page.close();
    }
  });
});
