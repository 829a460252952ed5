// Times the page against the program on one 200-page source: the page from
// the choice of the source until every page is shown (each image decoded),
// in headless Chromium; the program's whole `vexapage --png --threads 1`
// run. Runs alternate; medians are reported, and the page's peak memory: the
// renderer process's peak resident size, and its JavaScript heap and
// WebAssembly memory at the end.
//   node web/bench.mjs [RUNS]      (after scripts/build_page.sh and a release build)
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { chooseSources, close, launch, makeSamples, openPage, program, temporaryFolder } from './tests/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const pages = 200;

const folder = temporaryFolder();
execFileSync(makeSamples, [folder, '1', String(pages)]);
const source = join(folder, readdirSync(folder)[0]);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timeProgram() {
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

// The peak resident size of the renderer that shows `page`, from /proc.
async function rendererPeak(browser) {
  const session = await browser.target().createCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  await session.detach();
  let peak = 0;
  for (const info of processInfo.filter((p) => p.type === 'renderer')) {
    try {
      const status = readFileSync(`/proc/${info.id}/status`, 'utf8');
      peak = Math.max(peak, Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024);
    } catch {
      // a renderer that has gone since
    }
  }
  return peak;
}

async function timePage(browser) {
  const opened = await openPage(browser);
  const { page } = opened;
  try {
    await page.evaluate(() => {
      document.getElementById('sources').addEventListener('change', () => {
        window.benchStart = performance.now();
      }, { capture: true });
    });
    await chooseSources(page, [source]);
    const elapsed = await page.evaluate(async () => {
      const images = [...document.querySelectorAll('.pages img')];
      await Promise.all(images.map((img) => img.decode()));
      return { ms: performance.now() - window.benchStart, shown: images.length };
    });
    if (elapsed.shown !== pages) throw new Error(`the page shows ${elapsed.shown} pages, not ${pages}`);
    const { JSHeapUsedSize } = await page.metrics();
    const wasm = await page.evaluate(async () => (await converter).HEAPU8.length); // the page's module
    return { ms: elapsed.ms, peak: await rendererPeak(browser), heap: JSHeapUsedSize, wasm };
  } finally {
    await page.close();
  }
}

const chromium = await launch();
try {
  await timePage(chromium.browser); // the first start of a renderer and of the module, not counted
  const native = [];
  const web = [];
  for (let i = 0; i < runs; ++i) {
    native.push(timeProgram());
    web.push(await timePage(chromium.browser));
  }
  const nativeMs = median(native);
  const webMs = median(web.map((r) => r.ms));
  const mib = (bytes) => (bytes / 1048576).toFixed(0);
  console.log(`${pages}-page source, median of ${runs} runs each:`);
  console.log(`  vexapage --png --threads 1        ${nativeMs.toFixed(0)} ms`);
  console.log(`  the page, until every page shows  ${webMs.toFixed(0)} ms  (${(webMs / nativeMs).toFixed(2)} x the program)`);
  console.log(`  the page's renderer: peak resident ${mib(Math.max(...web.map((r) => r.peak)))} MiB;`
    + ` at the end JavaScript heap ${mib(median(web.map((r) => r.heap)))} MiB, WebAssembly memory ${mib(median(web.map((r) => r.wasm)))} MiB`);
} finally {
  await close(chromium);
  rmSync(folder, { recursive: true, force: true });
}
