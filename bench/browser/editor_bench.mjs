// The page of 'dialtrove serve' in headless Chromium with channels of 10, 100 and 1,000
// controls: the time from opening the page to the first frame that shows the channel and until
// its last widget is made, and the cost of one frame of a drag on a slider; then a channel of
// 1,000 controls of which 200 are monitors, the main thread's share of the time busy while
// nothing changes and while every monitor changes 20 times a second. Measured, never asserted;
// './dev bench' runs it with DIALTROVE_TOOL set, or by hand:
//   node editor_bench.mjs [ROUNDS]
// A drag frame's cost is the main thread's busy time (Chromium's TaskDuration: script, style,
// layout and paint, the echoes of the drag's own values included) over the drag's mouse moves.
import { performance } from 'node:perf_hooks';

import { channelName, Scene } from './harness.mjs';

const rounds = Number(process.argv[2] || 5);
const SIZES = [10, 100, 1000];
const MOVES = 200;

// A channel of in_count controls: mostly ranged floats, with ints, flags and a 2-D pad among
// them, in groups of 20 that are folders two levels deep, labelled and with units.
function inputs(in_count) {
  const list = [];
  for (let i = 0; i < in_count; ++i) {
    const group = { GROUP: `section ${Math.floor(i / 100)}/part ${Math.floor(i / 20) % 5}` };
    const name = `c${i}`;
    if (i === 0) list.push({ NAME: name, TYPE: 'float', DEFAULT: 0.5, MIN: 0.0, MAX: 1.0, LABEL: 'dragged', UNIT: 'm', ...group });
    else if (i % 10 === 3) list.push({ NAME: name, TYPE: 'int', DEFAULT: 5, MIN: 0, MAX: 10, ...group });
    else if (i % 10 === 6) list.push({ NAME: name, TYPE: 'bool', DEFAULT: false, ...group });
    else if (i % 50 === 9) list.push({ NAME: name, TYPE: 'vec2f', DEFAULT: [0.0, 0.0], MIN: [-1.0, -1.0], MAX: [1.0, 1.0], ...group });
    else list.push({ NAME: name, TYPE: 'float', DEFAULT: 0.25, MIN: 0.0, MAX: 2.0, LABEL: `control ${i}`, UNIT: 'dB', ...group });
  }
  return list;
}

const MONITORS = 200;
const QUIET_SECONDS = 5;
const REPORT_HZ = 20;

// 1,000 controls, the first MONITORS of them read-only numbers (half with a range, drawn as a
// graph) that the publisher reports.
function monitoredInputs() {
  return inputs(1000).map((input, i) => (i < MONITORS
    ? { NAME: input.NAME, TYPE: 'float', DEFAULT: 0, ...(i % 2 ? {} : { MIN: 0, MAX: 100 }), READONLY: true, GROUP: input.GROUP }
    : input));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((metric) => metric.name === 'TaskDuration').value;
}

async function measure(scene, server, channel) {
  const page = await scene.page(server.url);
  const shown = await page.waitForFunction((name) => {
    const built = window.dialtrove && window.dialtrove.timings.built.find((entry) => entry.channel === name);
    return built && built.shown && built.done ? built : null;
  }, channel, { polling: 20 });
  const { ms: build, shown: first, done: all } = await shown.jsonValue();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const track = page.locator(`[data-channel="${channel}"] [data-control="c0"] .tp-sldv_t`);
  const box = await track.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 2, y);
  await page.mouse.down();
  const before = await taskSeconds(cdp);
  const started = performance.now();
  for (let i = 1; i <= MOVES; ++i) {
    // Back and forth across the track, one mouse move per frame's worth of drag.
    const fraction = (i % 40) / 40;
    await page.mouse.move(box.x + 2 + (box.width - 4) * (i % 80 < 40 ? fraction : 1 - fraction), y);
  }
  const wall = (performance.now() - started) / MOVES;
  await page.mouse.up();
  // The last values' echoes are part of the drag.
  await page.waitForTimeout(400);
  const busy = ((await taskSeconds(cdp)) - before) * 1000 / MOVES;
  await page.context().close();
  return { first, all, build, busy, wall };
}

// The main thread's busy share (TaskDuration over wall time) for in_seconds, while in_during runs.
async function busyShare(cdp, in_seconds, in_during = null) {
  const before = await taskSeconds(cdp);
  const started = performance.now();
  const stop = in_during ? in_during() : () => {};
  await new Promise((resolve) => setTimeout(resolve, in_seconds * 1000));
  stop();
  return ((await taskSeconds(cdp)) - before) / ((performance.now() - started) / 1000);
}

async function monitorRow(scene) {
  const channel = channelName('bench_monitors');
  const publisher = await scene.publish(channel, monitoredInputs(), ['--capacity', '1000', '--report']);
  const server = await scene.serve([channel]);
  const idle = [];
  const busy = [];
  for (let round = 0; round < Math.min(rounds, 3); ++round) {
    const page = await scene.page(server.url);
    await page.waitForFunction((name) => {
      const built = window.dialtrove && window.dialtrove.timings.built.find((entry) => entry.channel === name);
      return built && built.done;
    }, channel, { polling: 50 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.waitForTimeout(500);
    idle.push(await busyShare(cdp, QUIET_SECONDS));
    let tick = 0;
    busy.push(await busyShare(cdp, QUIET_SECONDS, () => {
      const timer = setInterval(() => {
        tick += 1;
        for (let i = 0; i < MONITORS; ++i) publisher.send(`c${i}=${(tick * 7 + i) % 100}`);
      }, 1000 / REPORT_HZ);
      return () => clearInterval(timer);
    }));
    await page.context().close();
  }
  return { idle: median(idle), busy: median(busy) };
}

const scene = new Scene();
try {
  const monitors = await monitorRow(scene);
  const rows = [];
  for (const size of SIZES) {
    const channel = channelName(`bench${size}`);
    await scene.publish(channel, inputs(size), ['--capacity', String(Math.max(64, size))]);
    const server = await scene.serve([channel], ['--capacity', String(Math.max(64, size))]);
    const samples = [];
    for (let round = 0; round < rounds; ++round) samples.push(await measure(scene, server, channel));
    rows.push({
      size,
      first: median(samples.map((s) => s.first)),
      all: median(samples.map((s) => s.all)),
      build: median(samples.map((s) => s.build)),
      busy: median(samples.map((s) => s.busy)),
      wall: median(samples.map((s) => s.wall)),
    });
  }
  console.log(`The page of 'dialtrove serve' in headless Chromium, median of ${rounds} page loads each; milliseconds.`);
  console.log('| controls | first render | every widget made | making the widgets | drag frame, main thread | drag frame, wall | vs 10 controls |');
  console.log('|---:|---:|---:|---:|---:|---:|---:|');
  for (const row of rows) {
    console.log(`| ${row.size} | ${row.first.toFixed(0)} | ${row.all.toFixed(0)} | ${row.build.toFixed(0)} | ${row.busy.toFixed(2)} | ` +
      `${row.wall.toFixed(2)} | ${(row.busy / rows[0].busy).toFixed(2)}x |`);
  }
  console.log('');
  console.log(`1,000 controls of which ${MONITORS} are monitors; the main thread's share of the time busy, ` +
    `median of ${Math.min(rounds, 3)} pages, ${QUIET_SECONDS} s each.`);
  console.log('| page | nothing changes | every monitor changes 20 times a second |');
  console.log('|---|---:|---:|');
  console.log(`| 1,000 controls, ${MONITORS} monitors | ${(monitors.idle * 100).toFixed(2)} % | ${(monitors.busy * 100).toFixed(1)} % |`);
} finally {
  await scene.cleanup();
}
