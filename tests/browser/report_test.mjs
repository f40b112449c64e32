// Opens HTML reports of the tool in the system's Chromium, as a person opening the file from disk
// would, and fails on what that person would notice: an error in the console, a request that
// failed or went to the network, or a chart that shows nothing.
//
//   node report_test.mjs CHROMIUM SCREENSHOT_DIR REPORT.html...
//
// A full-page screenshot of every report is left in SCREENSHOT_DIR, and the time each page took
// to render is printed (a figure for people, not a check).
import { mkdirSync } from 'node:fs';
import { basename, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [chromium, screenshotDirectory, ...reports] = process.argv.slice(2);
if (!chromium || !screenshotDirectory || reports.length === 0) {
  console.error('usage: node report_test.mjs CHROMIUM SCREENSHOT_DIR REPORT.html...');
  process.exit(2);
}
mkdirSync(screenshotDirectory, { recursive: true });

// The parts of the page that must show a picture, and how many of each there must be.
const charts = [
  { selector: '#kinds svg.chart', name: 'where the time goes' },
  { selector: '#activity svg.chart', name: 'activity over time' },
  { selector: '#heat-map svg.chart', name: 'tiles over time' },
  { selector: '#heat-map svg.scale', name: 'heat map colour scale' },
  { selector: '.histograms svg', name: 'sample-length histogram' },
];

// What an element's screenshot holds: the share of pixels that differ from its most common
// colour, and how many colours it has. Measured in a blank page, where a canvas reads the PNG.
async function inkOf(analyser, png) {
  return analyser.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const counts = new Map();
    for (let i = 0; i < pixels.length; i += 4) {
      const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    const total = pixels.length / 4;
    const background = Math.max(...counts.values());
    return { share: (total - background) / total, colours: counts.size };
  }, png);
}

// What a reader would trip over in the laid-out page, run inside it: a picture over time that
// does not say what it counts as busy, a heat map without a row for a tile that has no sample,
// and an axis title that overlaps the labels of its ticks.
function pageProblems() {
  const problems = [];
  for (const chart of document.querySelectorAll('section svg.chart')) {
    const section = chart.closest('section');
    const note = section.querySelector('.busy-kinds');
    if (!note || !/^(Every kind|Busy here means)/.test(note.textContent)) {
      problems.push(`"${section.querySelector('h2').textContent}" does not say what counts as busy`);
    }
  }
  // Without bands, one row per tile of the report, whether or not it has samples.
  const heatMap = document.querySelector('#heat-map svg.chart');
  const tileCount = Number(document.querySelector('.facts li:nth-child(3) b').textContent
    .replaceAll(',', ''));
  if (heatMap && tileCount <= 64) {
    const rows = new Set();
    for (const title of heatMap.querySelectorAll('rect > title')) {
      const tile = /^tile (\d+), /.exec(title.textContent);
      if (tile) rows.add(tile[1]);
    }
    if (rows.size !== tileCount) problems.push(`heat map has ${rows.size} of ${tileCount} tiles`);
  }
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom &&
    b.top < a.bottom;
  for (const svg of document.querySelectorAll('svg')) {
    const labels = [...svg.querySelectorAll('text.label')].map((t) => t.getBoundingClientRect());
    for (const title of svg.querySelectorAll('text.title')) {
      const box = title.getBoundingClientRect();
      if (labels.some((label) => overlaps(label, box))) {
        problems.push(`axis title "${title.textContent}" overlaps a tick label`);
      }
    }
  }
  return problems;
}

const failures = [];
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
try {
  const analyser = await browser.newPage();
  for (const report of reports) {
    const url = pathToFileURL(resolve(report)).href;
    const name = basename(report);
    const fail = (what) => failures.push(`${name}: ${what}`);
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    page.on('console', (message) => {
      if (message.type() === 'error') fail(`console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => fail(`page error: ${error.message}`));
    page.on('requestfailed', (request) => fail(`request failed: ${request.url()}`));
    page.on('request', (request) => {
      // Everything the page needs is inside it; nothing may be fetched, not even from disk.
      if (request.url() !== url && !request.url().startsWith('data:')) {
        fail(`request for ${request.url()}`);
      }
    });

    const started = performance.now();
    await page.goto(url, { waitUntil: 'load' });
    // Two animation frames after load: the page has been laid out and painted.
    await page.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
    );
    const rendered = performance.now() - started;

    for (const chart of charts) {
      const elements = await page.$$(chart.selector);
      if (elements.length === 0) fail(`no ${chart.name}`);
      for (const [index, element] of elements.entries()) {
        const box = await element.boundingBox();
        if (!box || box.width < 50 || box.height < 20) {
          fail(`${chart.name} ${index + 1} is ${box ? `${box.width}x${box.height}` : 'not shown'}`);
          continue;
        }
        const ink = await inkOf(analyser, await element.screenshot({ encoding: 'base64' }));
        // A blank or one-colour area has no ink; a chart has marks, axes and labels.
        if (ink.share < 0.02 || ink.colours < 4) {
          fail(`${chart.name} ${index + 1} looks blank (${(ink.share * 100).toFixed(1)}% ink, ` +
            `${ink.colours} colours)`);
        }
      }
    }
    for (const problem of await page.evaluate(pageProblems)) fail(problem);
    const screenshot = `${screenshotDirectory}/${name.replace(/\.html$/, '')}.png`;
    await page.screenshot({ path: screenshot, fullPage: true });
    const size = await page.evaluate(() => document.documentElement.outerHTML.length);
    console.log(`${name}: rendered in ${rendered.toFixed(0)} ms (${(size / 1e6).toFixed(2)} MB ` +
      `of HTML); screenshot ${screenshot}`);
    await page.close();
  }
} finally {
  await browser.close();
}

for (const failure of failures) console.error(`FAIL ${failure}`);
process.exit(failures.length === 0 ? 0 : 1);
