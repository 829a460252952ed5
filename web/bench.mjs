// Measures the page in headless Chromium, against the program where the two
// do the same work. Run by hand or by scripts/bench.sh; nothing here is a
// test, and nothing in the tests is timed.
//
// 1. A 200-page source: the program's whole `vexapage --png --threads 1`
//    run against the page's "Download PNG images" (every page written and
//    zipped), runs alternating, medians reported.
// 2. A large source (5000 pages): from its choice until the first screen of
//    pages shows; until the page is idle again; from a jump to the end until
//    the last page shows; a scroll through every page and back; then its PNG
//    zip. Throughout, the whole browser's memory is sampled: the sum over
//    every Chromium process of its proportional set size (shared pages split
//    among their sharers), and the peak is reported for the showing and
//    scrolling and for the zip.
//   node web/bench.mjs [RUNS] [PAGES]  (after scripts/build_page.sh and a release build)
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { close, launch, makeSamples, openPage, program, temporaryFolder } from './tests/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const largePages = Number(process.argv[3] ?? 5000);
const smallPages = 200;
const mib = (bytes) => (bytes / 1048576).toFixed(0);

function makeSource(pages) {
  const folder = temporaryFolder();
  execFileSync(makeSamples, [folder, '1', String(pages)]);
  return { folder, path: join(folder, readdirSync(folder)[0]) };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timeProgram(source) {
  const run = temporaryFolder();
  try {
    execFileSync('cp', [source, run]);
    const start = process.hrtime.bigint();
    const result = spawnSync(program, ['--png', '--threads', '1', 'sample00.tr2'], { cwd: run, stdio: 'ignore' });
    const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
    if (result.status !== 0) throw new Error(`vexapage --png --threads 1 failed with status ${result.status}`);
    return elapsed;
  } finally {
    rmSync(run, { recursive: true, force: true });
  }
}

// ---- the whole browser's memory --------------------------------------------

// The browser's process and all its descendants, from /proc.
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // a process that has gone since
    }
  }
  const tree = [];
  const walk = (pid) => {
    tree.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return tree;
}

// A process's proportional and resident set sizes, in bytes.
function sizes(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]) * 1024;
    return { pss: field('Pss'), rss: field('Rss') };
  } catch {
    return { pss: 0, rss: 0 }; // a process that has gone since
  }
}

// Samples the browser's memory every 100 ms; peak() gives the largest sums
// since the last reset() (of proportional sizes, and of resident sizes,
// which count shared pages once per sharer) and goes on sampling.
function memorySampler(browser) {
  const root = browser.process().pid;
  let peak = { pss: 0, rss: 0 };
  const sample = () => {
    const now = processTree(root).map(sizes);
    peak = {
      pss: Math.max(peak.pss, now.reduce((sum, s) => sum + s.pss, 0)),
      rss: Math.max(peak.rss, now.reduce((sum, s) => sum + s.rss, 0)),
    };
  };
  const timer = setInterval(sample, 100);
  return {
    peak() {
      sample();
      return peak;
    },
    reset() {
      peak = { pss: 0, rss: 0 };
    },
    stop: () => clearInterval(timer),
  };
}

// ---- the page --------------------------------------------------------------

// Chooses the source; resolves when the source's section exists.
async function choose(page, path) {
  await page.evaluate(() => {
    document.getElementById('sources').addEventListener('change', () => {
      window.benchStart = performance.now();
    }, { capture: true });
  });
  const input = await page.$('#sources');
  await input.uploadFile(path);
}

// Milliseconds from the choice until every page tile in the window shows
// its image, decoded.
function untilWindowShows(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const check = () => {
      const tiles = [...document.querySelectorAll('.pages .page')].filter((tile) => {
        const box = tile.getBoundingClientRect();
        return box.bottom > 0 && box.top < innerHeight;
      });
      const shown = tiles.length > 0 && tiles.every((tile) => {
        const img = tile.querySelector('img');
        return img && img.src && img.complete && img.naturalWidth > 0;
      });
      if (shown) resolve(performance.now() - window.benchStart);
      else requestAnimationFrame(check);
    };
    check();
  }));
}

async function untilIdle(page) {
  await page.waitForFunction(() => document.querySelector('section[data-source]')?.dataset.state === 'done',
    { timeout: 0, polling: 100 });
  return page.evaluate(() => performance.now() - window.benchStart);
}

// Scrolls to `y` and gives the milliseconds until the window's tiles show.
async function scrollAndTime(page, y) {
  await page.evaluate((y) => {
    window.benchStart = performance.now();
    window.scrollTo(0, y);
  }, y);
  return untilWindowShows(page);
}

async function timeZip(opened, name) {
  const download = opened.downloads.next(name);
  const start = process.hrtime.bigint();
  await opened.page.click('.download-png');
  const bytes = await download;
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, size: bytes.length };
}

async function zipOfSmall(browser, source) {
  const opened = await openPage(browser);
  try {
    await choose(opened.page, source);
    await untilIdle(opened.page);
    return (await timeZip(opened, 'sample00-png.zip')).ms;
  } finally {
    await opened.page.close();
  }
}

async function large(browser, sampler, source) {
  const opened = await openPage(browser);
  const { page } = opened;
  try {
    sampler.reset();
    await choose(page, source);
    const firstScreen = await untilWindowShows(page);
    const idle = await untilIdle(page);
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    const lastPage = await scrollAndTime(page, height);
    await scrollAndTime(page, 0);
    const shown = sampler.peak();
    // Through every page, a window at a time, then back to the top.
    const step = await page.evaluate(() => innerHeight);
    let slowest = 0;
    for (let y = 0; y < height; y += step) slowest = Math.max(slowest, await scrollAndTime(page, y));
    await scrollAndTime(page, 0);
    const live = await page.evaluate(() => document.querySelectorAll('.pages img').length);
    const scrolled = sampler.peak();
    sampler.reset();
    const zip = await timeZip(opened, 'sample00-png.zip');
    return { firstScreen, idle, lastPage, slowest, live, shown, scrolled, zip, zipPeak: sampler.peak() };
  } finally {
    await page.close();
  }
}

const small = makeSource(smallPages);
const big = makeSource(largePages);
try {
  const chromium = await launch();
  try {
    await zipOfSmall(chromium.browser, small.path); // the first start of a renderer and of the module, not counted
    const native = [];
    const web = [];
    for (let i = 0; i < runs; ++i) {
      native.push(timeProgram(small.path));
      web.push(await zipOfSmall(chromium.browser, small.path));
    }
    const nativeMs = median(native);
    const webMs = median(web);
    console.log(`${smallPages}-page source, median of ${runs} runs each:`);
    console.log(`  vexapage --png --threads 1           ${nativeMs.toFixed(0)} ms`);
    console.log(`  the page, its PNG zip (every page)   ${webMs.toFixed(0)} ms`
      + `  (${(webMs / nativeMs).toFixed(2)} x the program)`);
  } finally {
    await close(chromium);
  }

  // The large source in a browser of its own, so that its memory is its own.
  const fresh = await launch();
  const sampler = memorySampler(fresh.browser);
  try {
    const started = sampler.peak();
    const r = await large(fresh.browser, sampler, big.path);
    const memory = (peak) => `${mib(peak.pss)} MiB (resident ${mib(peak.rss)} MiB)`;
    console.log(`${largePages}-page source, one run; the whole browser's memory is the sum over its processes of`
      + ' their proportional set sizes (their resident sizes, which count shared pages again for each sharer):');
    console.log(`  the browser started, before the page ${memory(started)}`);
    console.log(`  the first screen of pages shows      ${r.firstScreen.toFixed(0)} ms after the choice`);
    console.log(`  the page is idle                     ${r.idle.toFixed(0)} ms after the choice`);
    console.log(`  a jump to the end: the last pages    ${r.lastPage.toFixed(0)} ms`);
    console.log(`  the peak until then, and back to the top  ${memory(r.shown)}`);
    console.log(`  scrolling through, a window a step:  the slowest window ${r.slowest.toFixed(0)} ms;`
      + ` ${r.live} images held at the end; the peak ${memory(r.scrolled)}`);
    console.log(`  its PNG zip (${mib(r.zip.size)} MiB)                  ${r.zip.ms.toFixed(0)} ms,`
      + ` the peak ${memory(r.zipPeak)}`);
  } finally {
    sampler.stop();
    await close(fresh);
  }
} finally {
  rmSync(small.folder, { recursive: true, force: true });
  rmSync(big.folder, { recursive: true, force: true });
}
