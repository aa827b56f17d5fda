// The page of 'dialtrove serve' as a compact pane: values that are no number, texts of several
// lines, the layout on a desktop and on a phone, search, the tools while a publisher is gone,
// the copied set command, monitors that do no work while nothing arrives, and what serve itself
// does for a page: each channel at its own capacity, its objects kept while it is served, a
// warning for a channel that does not exist.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { channelName, EVERY_KIND, eventually, Scene, TOOL } from './harness.mjs';

const LIMIT = { timeout: 120000 };

function panelOf(page, channel) {
  const panel = page.locator(`[data-channel="${channel}"]`);
  panel.control = (name) => panel.locator(`[data-control="${name}"]`);
  panel.folder = (group) => panel.locator(`[data-group="${group}"]`);
  return panel;
}

async function typeInto(input, text) {
  await input.fill(text);
  await input.press('Enter');
}

const complete = (panel) => eventually(async () => (await panel.getAttribute('data-complete')) === 'true');

// EVERY_KIND in folders, with a unit and a description, and a folder of monitors only.
const GROUPED = [
  ...EVERY_KIND.map((input) => ({
    ...input,
    ...{
      enabled: { GROUP: 'camera' }, fire: { GROUP: 'camera' }, offset: { GROUP: 'camera/lens' }, pos: { GROUP: 'camera' },
      gain: { GROUP: 'audio/mix', UNIT: 'dB', DESCRIPTION: 'How loud it plays' }, speed: { GROUP: 'audio/mix' },
      count: { GROUP: 'render', LABEL: 'Quality' },
    }[input.NAME],
  })),
  { NAME: 'fps', TYPE: 'float', DEFAULT: 0, MIN: 0, MAX: 240, READONLY: true, GROUP: 'stats' },
  { NAME: 'frames', TYPE: 'int', DEFAULT: 0, READONLY: true, GROUP: 'stats' },
];

test('a value that is no number still gets its widget, with the reason, and can be set to a number again', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('nan');
  // The description writer writes a number that is none (NaN) as null.
  const inputs = EVERY_KIND.map((input) => ({
    ...input, ...{ gain: { DEFAULT: null }, quat: { DEFAULT: [null, 0, 0, 1] } }[input.NAME],
  }));
  const publisher = await scene.publish(channel, inputs);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await complete(panel);
  assert.equal(await panel.locator('.dt-control').count(), EVERY_KIND.length);
  assert.deepEqual(page.errors, []);
  const gain = panel.control('gain');
  assert.equal(await gain.evaluate((row) => row.classList.contains('dt-not-a-number')), true);
  assert.match(await gain.locator('.dt-note').textContent(), /^its value is not a number \(NaN\), as a program set it; shown as 0/);
  assert.match(await panel.control('quat').locator('.dt-note').textContent(), /^x is not a number \(NaN\)/);
  assert.equal(await panel.control('speed').locator('.dt-note').count(), 0);
  // The copied set command leaves out what no one can type.
  const command = await page.evaluate((name) => window.dialtrove.panels.get(name).setCommand(), channel);
  assert.doesNotMatch(command, / (gain|quat)=/);

  await typeInto(gain.locator('input.tp-txtv_i'), '1.5');
  await publisher.waitFor(/^gain = 1\.5$/);
  await eventually(async () => (await gain.locator('.dt-note').count()) === 0);
  assert.equal(await gain.evaluate((row) => row.classList.contains('dt-not-a-number')), false);
  assert.deepEqual(page.errors, []);
});

test('texts keep their line breaks, shown and sent', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('lines');
  await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await complete(panel);
  const field = panel.control('label').locator('textarea');
  assert.equal(await field.getAttribute('rows'), '1');
  assert.equal((await scene.run(['set', channel, 'label=line1\nline2'])).code, 0);
  await eventually(async () => (await field.inputValue()) === 'line1\nline2');
  assert.equal(await field.getAttribute('rows'), '2');
  // Both lines in view, not one line's height.
  assert.ok(await field.evaluate((area) => area.clientHeight >= 30 && area.scrollHeight <= area.clientHeight + 2));
  // Shift+Enter starts a line; Enter sends the text.
  await field.fill('one');
  await field.press('Shift+Enter');
  await field.pressSequentially('two');
  await field.press('Enter');
  const value = async () => JSON.parse((await scene.run(['get', channel, '--json'])).stdout).find((v) => v.name === 'label');
  await eventually(async () => (await value()).value === 'one\ntwo');
  assert.deepEqual(page.errors, []);
});

test('a channel is a compact pane with labels beside their values, side by side at 1,280 px, without sideways scrolling at 320 px', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const first = channelName('wide');
  const second = channelName('wide2');
  await scene.publish(first, GROUPED);
  await scene.publish(second, EVERY_KIND);
  const server = await scene.serve([first, second]);
  const page = await scene.page(server.url);
  await page.setViewportSize({ width: 1280, height: 800 });
  const one = panelOf(page, first);
  const two = panelOf(page, second);
  await complete(one);
  await complete(two);
  const a = await one.boundingBox();
  const b = await two.boundingBox();
  for (const box of [a, b]) assert.ok(box.width >= 300 && box.width <= 420, `a pane ${box.width} px wide`);
  // Side by side, tops aligned.
  assert.ok(b.x >= a.x + a.width && Math.abs(a.y - b.y) < 1, JSON.stringify([a, b]));
  // A label and its value on one line, both inside the pane.
  const row = one.control('gain');
  const label = await row.locator('.tp-lblv_l').boundingBox();
  const value = await row.locator('.tp-lblv_v').boundingBox();
  assert.ok(Math.abs(label.y - value.y) < 8 && value.x > label.x && value.x + value.width <= a.x + a.width);
  const pad = await one.control('offset').locator('.tp-p2dpv_p').boundingBox();
  assert.ok(pad.height <= 170, `a pad ${pad.height} px tall`);
  // A monitor with a range shows its number beside its graph; a folder of monitors has no reset.
  assert.equal(await one.control('fps').locator('.dt-reading').textContent(), '0');
  assert.equal(await one.folder('stats').locator('.dt-reset-group').count(), 0);
  assert.equal(await one.folder('audio/mix').locator('> .dt-reset-group').count(), 1);
  assert.equal(await one.folder('audio/mix').locator('> .dt-reset-group').evaluate((button) => button.textContent), '↺');

  await page.setViewportSize({ width: 320, height: 700 });
  await eventually(async () => (await page.evaluate(() => document.scrollingElement.scrollWidth)) <= 320);
  for (const id of ['#search', '#undo', '#redo']) {
    const box = await page.locator(id).boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 320, `${id} at ${box.x}+${box.width}`);
  }
  const narrow = await one.boundingBox();
  assert.ok(narrow.x >= 0 && narrow.x + narrow.width <= 320, JSON.stringify(narrow));
  assert.deepEqual(page.errors, []);
});

test('the empty state stands in the middle of the window', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const server = await scene.serve([]);
  const page = await scene.page(server.url);
  const empty = page.locator('#empty');
  await empty.waitFor();
  const box = await empty.boundingBox();
  const { height } = page.viewportSize();
  const middle = box.y + box.height / 2;
  assert.ok(middle > height * 0.35 && middle < height * 0.65, `its middle at ${middle} of ${height}`);
});

test('search covers name, label, group, unit and description, says when nothing matches, and a reset under it resets what it shows', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('search');
  const publisher = await scene.publish(channel, GROUPED);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await complete(panel);
  const search = page.locator('#search');
  const matches = panel.locator('.dt-matches');
  const cases = [
    ['camera', ['enabled', 'fire', 'offset', 'pos']],
    ['dB', ['gain']],
    ['how loud', ['gain']],
    ['quality', ['count']],
    ['mix', ['gain', 'speed']],
  ];
  for (const [text, names] of cases) {
    await search.fill(text);
    assert.equal(await panel.getAttribute('data-shown'), String(names.length), text);
    for (const name of names) assert.equal(await panel.control(name).isVisible(), true, `${text}: ${name}`);
    assert.equal(await matches.textContent(), `${names.length} of ${GROUPED.length} controls match '${text}'`);
  }
  await search.fill('nothing like it');
  assert.equal(await panel.getAttribute('data-shown'), '0');
  assert.equal(await matches.textContent(), "no control matches 'nothing like it'");
  assert.equal(await matches.isVisible(), true);

  // Three controls changed; a reset under the search 'mix' sets back only the two it shows.
  await search.fill('');
  assert.equal(await matches.isVisible(), false);
  assert.equal((await scene.run(['set', channel, 'gain=1.5', 'speed=3', 'count=7'])).code, 0);
  await publisher.waitFor(/^count = 7$/);
  await search.fill('mix');
  const resetAll = panel.locator('.dt-reset-all');
  assert.equal(await resetAll.textContent(), 'reset shown');
  const from = publisher.stdout.length;
  await resetAll.click();
  await publisher.waitFor(/^speed = 1\.5$/, 'stdout', from);
  const get = (await scene.run(['get', channel])).stdout;
  assert.match(get, /^gain = 0\.5$/m);
  assert.match(get, /^count = 7$/m);
  await search.fill('');
  assert.equal(await resetAll.textContent(), 'reset all');
  assert.deepEqual(page.errors, []);
});

test('while the publisher is gone, undo and the tools wait and say why; serve keeps the channel\'s values meanwhile', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('gone');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await complete(panel);
  await typeInto(panel.control('gain').locator('input.tp-txtv_i'), '1.25');
  await publisher.waitFor(/^gain = 1\.25$/);
  assert.equal(await page.locator('#undo').isDisabled(), false);

  await publisher.stop();
  await eventually(async () => (await panel.getAttribute('data-live')) === 'false');
  assert.equal(await page.locator('#undo').isDisabled(), true);
  assert.match(await page.locator('#undo').getAttribute('title'), /the publisher of .* is gone; its change of gain can be taken back once it is back/);
  for (const tool of ['.dt-reset-all', '.dt-preset-save', '.dt-preset-load']) {
    assert.equal(await panel.locator(tool).isDisabled(), true, tool);
    assert.match(await panel.locator(tool).getAttribute('title'), /is gone; this waits until it is back/, tool);
  }
  // The page holds the channel open, as every editor does: its values are still there to read.
  const get = await scene.run(['get', channel]);
  assert.equal(get.code, 0, get.stderr);
  assert.match(get.stdout, /^gain = 1\.25$/m);

  await scene.publish(channel, EVERY_KIND);
  await eventually(async () => (await panel.getAttribute('data-live')) === 'true');
  assert.equal(await page.locator('#undo').isDisabled(), false);
  assert.equal(await panel.locator('.dt-reset-all').isDisabled(), false);
  assert.deepEqual(page.errors, []);
});

test('the copied set command runs as pasted: the channel\'s capacity, a name that looks like an option', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = `-${channelName('dash')}`;
  const file = scene.descriptionFile('dash', EVERY_KIND);
  const publisher = scene.start(['publish', '--from', file, '--capacity', '300', '--', channel]);
  await publisher.waitFor(/published \d+ controls?\b/, 'stderr');
  const server = await scene.serve(['--', channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await complete(panel);
  await typeInto(panel.control('gain').locator('input.tp-txtv_i'), '1.25');
  await publisher.waitFor(/^gain = 1\.25$/);
  const command = await page.evaluate((name) => window.dialtrove.panels.get(name).setCommand(), channel);
  assert.ok(command.startsWith(`dialtrove set --capacity 300 -- ${channel} `), command);
  assert.equal((await scene.run(['set', '--capacity', '300', '--', channel, 'gain=0.25'])).code, 0);
  await publisher.waitFor(/^gain = 0\.25$/);
  const from = publisher.stdout.length;
  const run = spawnSync('sh', ['-c', command.replace(/^dialtrove /, `'${TOOL}' `)], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  await publisher.waitFor(/^gain = 1\.25$/, 'stdout', from);
  assert.deepEqual(page.errors, []);
});

test('serve shows channels of different capacities side by side, and warns of a channel that does not exist', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const small = channelName('cap64');
  const big = channelName('cap1000');
  const missing = channelName('missing');
  await scene.publish(small, EVERY_KIND);
  const bigPublisher = await scene.publish(big, EVERY_KIND, ['--capacity', '1000']);
  // One letter off the name of a live channel: the warning names the one meant.
  const misspelt = `${small.slice(0, -1)}${small.endsWith('x') ? 'y' : 'x'}`;
  const server = await scene.serve([small, big, missing, misspelt]);
  await server.waitFor(new RegExp(`warning: no channel '${missing}' is published now; its panel`), 'stderr');
  await server.waitFor(new RegExp(`warning: no channel '${misspelt}' is published now \\(did you mean '${small}'\\?\\)`), 'stderr');
  assert.ok(!server.stderr.some((line) => line.includes(`no channel '${small}'`) || line.includes(`no channel '${big}'`)),
    server.stderr.join('\n'));
  const page = await scene.page(server.url);
  for (const name of [small, big]) await eventually(async () => (await panelOf(page, name).getAttribute('data-live')) === 'true');
  const bigPanel = panelOf(page, big);
  await complete(bigPanel);
  await typeInto(bigPanel.control('gain').locator('input.tp-txtv_i'), '1.75');
  await bigPublisher.waitFor(/^gain = 1\.75$/);
  const capacities = await page.evaluate(() => [...window.dialtrove.panels.values()].map((p) => [p.name, p.capacity]));
  assert.deepEqual(Object.fromEntries(capacities)[big], 1000);
  assert.deepEqual(page.errors, []);
});

test('an idle page of 200 monitors starts no timer: each monitor is refreshed when its value arrives', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('quiet');
  const inputs = [];
  for (let i = 0; i < 200; ++i) {
    inputs.push({ NAME: `m${i}`, TYPE: i % 2 ? 'float' : 'int', DEFAULT: 0, ...(i % 4 < 2 ? { MIN: 0, MAX: 100 } : {}),
      READONLY: true, GROUP: `part ${Math.floor(i / 50)}` });
  }
  const publisher = await scene.publish(channel, inputs, ['--capacity', '256', '--report']);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  await page.addInitScript(() => {
    window.timerCount = { intervals: 0, timeouts: 0 };
    const interval = window.setInterval.bind(window);
    const timeout = window.setTimeout.bind(window);
    window.setInterval = (...args) => { window.timerCount.intervals += 1; return interval(...args); };
    window.setTimeout = (...args) => { window.timerCount.timeouts += 1; return timeout(...args); };
  });
  await page.reload();
  const panel = panelOf(page, channel);
  await complete(panel);
  // Once the panel is built, a second of nothing arriving starts nothing.
  await page.waitForTimeout(200);
  const before = await page.evaluate(() => ({ ...window.timerCount }));
  assert.equal(before.intervals, 0);
  await page.waitForTimeout(1000);
  assert.deepEqual(await page.evaluate(() => ({ ...window.timerCount })), before);
  // A value arrives: its monitor shows it, the number beside its graph too.
  publisher.send('m1=42.5');
  await eventually(async () => (await panel.control('m1').locator('.dt-reading').textContent()) === '42.5');
  publisher.send('m2=7');
  await eventually(async () => /\b7\b/.test(await panel.control('m2').locator('input').inputValue()));
  assert.deepEqual(page.errors, []);
});

test('each fire of an event flashes once on every page: ten clicks, ten flashes, and ten fires from the tool', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('fires');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const pages = [await scene.page(server.url), await scene.page(server.url)];
  const [mine, other] = pages.map((page) => panelOf(page, channel));
  await complete(mine);
  await complete(other);
  // Clicks faster than a frame: each is its own fire, none merged.
  const button = mine.control('fire').locator('button.tp-btnv_b');
  for (let i = 0; i < 10; ++i) await button.click();
  for (const panel of [mine, other]) {
    await eventually(async () => (await panel.control('fire').getAttribute('data-fires')) === '10');
  }
  const fired = () => publisher.stdout.filter((line) => line === 'fire fired').length;
  await eventually(() => fired() === 10);
  // Fires of another editor (the tool), each after the publisher took the one before.
  for (let i = 1; i <= 10; ++i) {
    assert.equal((await scene.run(['set', channel, 'fire=1'])).code, 0);
    await eventually(() => fired() === 10 + i);
  }
  for (const panel of [mine, other]) {
    await eventually(async () => (await panel.control('fire').getAttribute('data-fires')) === '20');
  }
  await pages[1].waitForTimeout(300);
  assert.equal(await other.control('fire').getAttribute('data-fires'), '20');
  assert.equal(fired(), 20);
  for (const page of pages) assert.deepEqual(page.errors, []);
});
