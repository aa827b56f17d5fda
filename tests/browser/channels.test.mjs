// The page of 'dialtrove serve' for real channels: folders from the controls' groups (and
// whether they are open, across reloads), search, labels, units, tooltips and named options
// from the description file, keyboard steps, undo and redo, copying the values, and a channel of
// 500 controls beside another, both in view.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { channelName, EVERY_KIND, eventually, request, Scene, TOOL } from './harness.mjs';

const LIMIT = { timeout: 120000 };
const SCREENSHOT = process.env.DIALTROVE_SCREENSHOT;

// EVERY_KIND, in folders, with the metadata an editor shows.
const GROUPED = EVERY_KIND.map((input) => {
  const more = {
    enabled: { GROUP: 'camera', LABEL: 'Camera on', DESCRIPTION: 'Renders through this camera' },
    fire: { GROUP: 'camera', LABEL: 'Take a shot' },
    gain: { GROUP: 'audio/mix', LABEL: 'Master gain', UNIT: 'dB', STEP: 0.25, DESCRIPTION: 'How loud it plays' },
    label: { GROUP: 'ui', LABEL: 'Title' },
    count: { GROUP: 'render', LABEL: 'Quality', OPTIONS: 'low=0, medium=3, high=10', DESCRIPTION: 'Detail drawn' },
    offset: { GROUP: 'camera/lens', LABEL: 'Lens shift' },
    pos: { GROUP: 'camera', LABEL: 'Position', UNIT: 'm' },
    quat: { GROUP: 'camera' },
    tint: { GROUP: 'render', LABEL: 'Tint' },
    fog: { GROUP: 'render', LABEL: 'Fog colour' },
    speed: { GROUP: 'audio/mix', LABEL: 'Playback speed', UNIT: 'x' },
  }[input.NAME];
  return { ...input, ...more };
});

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

// Whether the page's own record says the folder is open.
function expanded(page, channel, group) {
  return page.evaluate(([name, path]) => window.dialtrove.panels.get(name).folders.get(path).api.expanded,
    [channel, group]);
}

async function inView(page, locator) {
  const box = await locator.boundingBox();
  const size = page.viewportSize();
  return box !== null && box.y >= 0 && box.x >= 0 && box.y + box.height <= size.height && box.x + box.width <= size.width;
}

test('groups are folders whose open state is kept across reloads; search filters by name and label', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('groups');
  await scene.publish(channel, GROUPED);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await panel.control('speed').waitFor();

  // Each control in the folder of its group path; the folders nest.
  assert.equal(await panel.folder('audio/mix').locator('[data-control="gain"]').count(), 1);
  assert.equal(await panel.folder('audio').locator('[data-group="audio/mix"]').count(), 1);
  assert.equal(await panel.folder('camera').locator('[data-group="camera/lens"] [data-control="offset"]').count(), 1);
  if (SCREENSHOT) await page.screenshot({ path: SCREENSHOT });

  // Closed folders stay closed after a reload; the others stay open.
  await panel.folder('camera/lens').locator('> button').first().click();
  await panel.folder('render').locator('> button').first().click();
  assert.equal(await expanded(page, channel, 'camera/lens'), false);
  await page.reload();
  await panel.control('speed').waitFor();
  assert.equal(await expanded(page, channel, 'camera/lens'), false);
  assert.equal(await expanded(page, channel, 'render'), false);
  assert.equal(await expanded(page, channel, 'camera'), true);
  assert.equal(await expanded(page, channel, 'audio/mix'), true);

  // Search by name and by label; folders without a match are hidden, those with one open.
  const search = page.locator('#search');
  await search.fill('gain');
  assert.equal(await panel.getAttribute('data-shown'), '1');
  assert.equal(await panel.control('gain').isVisible(), true);
  assert.equal(await panel.control('speed').isVisible(), false);
  assert.equal(await panel.folder('camera').isVisible(), false);
  await search.fill('fog col');
  assert.equal(await panel.getAttribute('data-shown'), '1');
  assert.equal(await expanded(page, channel, 'render'), true);
  assert.equal(await panel.control('fog').isVisible(), true);
  assert.equal(await panel.control('tint').isVisible(), false);
  // Once the search is cleared, every control shows and the folders are as they were left.
  await search.fill('');
  assert.equal(await panel.getAttribute('data-shown'), String(GROUPED.length));
  assert.equal(await expanded(page, channel, 'render'), false);
  await page.reload();
  await panel.control('speed').waitFor();
  assert.equal(await expanded(page, channel, 'render'), false);
  assert.deepEqual(page.errors, []);
});

test('labels, units, tooltips and named options come from the description file; values off their default are marked', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('meta');
  const publisher = await scene.publish(channel, GROUPED);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await panel.control('speed').waitFor();

  const gain = panel.control('gain');
  assert.match(await gain.textContent(), /Master gain/);
  assert.equal(await gain.locator('.dt-unit').textContent(), 'dB');
  assert.equal(await gain.getAttribute('title'), 'gain: How loud it plays');
  assert.equal(await panel.control('quat').getAttribute('title'), 'quat');
  const quality = panel.control('count').locator('select');
  assert.deepEqual(await quality.locator('option').allTextContents(), ['low', 'medium', 'high']);
  assert.equal(await quality.inputValue(), 'medium');  // the default, 3
  await quality.selectOption({ label: 'high' });
  await publisher.waitFor(/^count = 10$/);

  // Changed values are marked; a group's reset brings back its controls' defaults.
  assert.equal(await gain.evaluate((row) => row.classList.contains('dt-changed')), false);
  await typeInto(gain.locator('input.tp-txtv_i'), '1.5');
  await typeInto(panel.control('speed').locator('input.tp-txtv_i'), '3');
  await publisher.waitFor(/^speed = 3$/);
  assert.equal(await gain.evaluate((row) => row.classList.contains('dt-changed')), true);
  assert.equal(await panel.control('count').evaluate((row) => row.classList.contains('dt-changed')), true);
  assert.equal(await panel.control('tint').evaluate((row) => row.classList.contains('dt-changed')), false);
  const from = publisher.stdout.length;
  await panel.folder('audio/mix').locator('> .dt-reset-group').click();
  await publisher.waitFor(/^speed = 1\.5$/, 'stdout', from);
  await eventually(async () => !(await gain.evaluate((row) => row.classList.contains('dt-changed'))));
  assert.ok(publisher.stdout.slice(from).includes('gain = 0.5'));
  assert.ok(!publisher.stdout.slice(from).some((line) => line.startsWith('count')));
  // The save file the page downloads keeps the metadata, as 'dialtrove save' does.
  const saved = await request(server, { path: `/${server.token}/api/channels/${channel}/save`, headers: { Host: server.host } });
  assert.equal(saved.status, 200);
  const count = JSON.parse(saved.text).INPUTS.find((input) => input.NAME === 'count');
  assert.deepEqual([count.DEFAULT, count.LABEL, count.GROUP, count.OPTIONS], [10, 'Quality', 'render', 'low=0, medium=3, high=10']);
  assert.deepEqual(page.errors, []);
});

test('keyboard steps follow the control\'s step or its range; the pad\'s y axis points up', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('keys');
  const inputs = [
    { NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0, MAX: 2.0 },
    { NAME: 'unit', TYPE: 'float', DEFAULT: 0.5, MIN: 0, MAX: 1.0 },
    { NAME: 'stepped', TYPE: 'float', DEFAULT: 0.5, MIN: 0, MAX: 2.0, STEP: 0.25 },
    { NAME: 'level', TYPE: 'int', DEFAULT: 500, MIN: 0, MAX: 1000 },
    { NAME: 'offset', TYPE: 'vec2f', DEFAULT: [0, 0], MIN: [-1, -1], MAX: [1, 1] },
  ];
  const publisher = await scene.publish(channel, inputs);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await panel.control('offset').waitFor();

  const press = async (name, part, key) => {
    await panel.control(name).locator(part).first().focus();
    await page.keyboard.press(key);
  };
  // A hundredth of the range, or the control's own step.
  await press('gain', '.tp-sldv_t', 'ArrowRight');
  await publisher.waitFor(/^gain = 0\.52$/);
  await press('unit', '.tp-sldv_t', 'ArrowLeft');
  await publisher.waitFor(/^unit = 0\.49$/);
  await press('stepped', '.tp-sldv_t', 'ArrowRight');
  await publisher.waitFor(/^stepped = 0\.75$/);
  await press('level', '.tp-sldv_t', 'ArrowRight');
  await publisher.waitFor(/^level = 510$/);
  // Held down, the keys stop at the end of the range.
  await panel.control('stepped').locator('.tp-sldv_t').focus();
  for (let i = 0; i < 12; ++i) await page.keyboard.press('ArrowRight');
  await publisher.waitFor(/^stepped = 2$/);
  // Up on the pad is a larger y.
  await press('offset', '.tp-p2dpv_p', 'ArrowUp');
  await publisher.waitFor(/^offset = 0,0\.02$/);
  await press('offset', '.tp-p2dpv_p', 'ArrowRight');
  await publisher.waitFor(/^offset = 0\.02,0\.02$/);
  const pad = await panel.control('offset').locator('.tp-p2dpv_p').boundingBox();
  await page.mouse.click(pad.x + pad.width / 2, pad.y + 2);
  await publisher.waitFor(/^offset = 0(\.\d+)?,0\.9\d*$/);
  assert.deepEqual(page.errors, []);
});

test('undo and redo take back the page\'s changes, a reset of all and a preset load included', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('undo');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = panelOf(page, channel);
  await panel.control('speed').waitFor();
  let from = 0;
  const next = async (pattern) => {
    const line = await publisher.waitFor(pattern, 'stdout', from);
    from = publisher.stdout.lastIndexOf(line) + 1;
  };

  await typeInto(panel.control('gain').locator('input.tp-txtv_i'), '1.25');
  await next(/^gain = 1\.25$/);
  await typeInto(panel.control('speed').locator('input.tp-txtv_i'), '4');
  await next(/^speed = 4$/);
  await panel.locator('.dt-reset-all').click();
  await next(/^speed = 1\.5$/);
  // Undo the reset of all, then the change of speed; redo brings speed back.
  await page.keyboard.press('Control+z');
  await next(/^speed = 4$/);
  assert.ok(publisher.stdout.slice(from - 3).includes('gain = 1.25'));
  await page.keyboard.press('Control+z');
  await next(/^speed = 1\.5$/);
  await page.keyboard.press('Control+Shift+z');
  await next(/^speed = 4$/);
  // A drag is one step, however many values it sent.
  const track = await panel.control('gain').locator('.tp-sldv_t').boundingBox();
  await page.mouse.move(track.x + 2, track.y + track.height / 2);
  await page.mouse.down();
  await page.mouse.move(track.x + track.width + 40, track.y + track.height / 2, { steps: 15 });
  await page.mouse.up();
  await next(/^gain = 2$/);
  await page.locator('#undo').click();
  await next(/^gain = 1\.25$/);

  // A preset load is undone too, and made again by redo.
  await panel.locator('.dt-presets summary').click();
  await panel.locator('.dt-preset-name').fill('loud');
  await panel.locator('.dt-preset-save').click();
  await eventually(async () => (await panel.locator('.dt-preset-list option').count()) === 1);
  await typeInto(panel.control('gain').locator('input.tp-txtv_i'), '0.25');
  await next(/^gain = 0\.25$/);
  await panel.locator('.dt-preset-load').click();
  await next(/^gain = 1\.25$/);
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await next(/^gain = 0\.25$/);
  await page.keyboard.press('Control+y');
  await next(/^gain = 1\.25$/);
  assert.equal(await page.locator('#redo').isDisabled(), true);
  assert.deepEqual(page.errors, []);
});

test('the values are copied as JSON and as one set command that sets them again', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('copy');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin });
  const panel = panelOf(page, channel);
  await panel.control('speed').waitFor();

  await typeInto(panel.control('gain').locator('input.tp-txtv_i'), '1.25');
  await typeInto(panel.control('label').locator('textarea'), "it's two words");
  await typeInto(panel.control('pos').locator('input.tp-txtv_i').nth(2), '-5');
  await publisher.waitFor(/^pos = 1,2,-5$/);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  await panel.locator('.dt-copy-json').click();
  const values = JSON.parse(await eventually(clipboard));
  assert.deepEqual(values.find((v) => v.name === 'gain'), { name: 'gain', kind: 'float', value: 1.25 });
  assert.equal(values.find((v) => v.name === 'label').value, "it's two words");
  assert.equal(values.some((v) => v.kind === 'event'), false);

  await panel.locator('.dt-copy-set').click();
  const command = await eventually(async () => { const text = await clipboard(); return text.startsWith('dialtrove set') && text; });
  assert.match(command, /^dialtrove set \S+ enabled=true gain=1\.25 'label=it'\\''s two words' count=3 offset=0\.25,-0\.5 pos=1,2,-5 /);
  assert.match(command, / tint=#FF8000FF fog=0\.25,0\.5,0\.75,1 speed=1\.5$/);

  // Back to the defaults, then the copied command, run by a shell, sets the values again.
  await panel.locator('.dt-reset-all').click();
  await publisher.waitFor(/^label = hello$/);
  const from = publisher.stdout.length;
  const run = spawnSync('sh', ['-c', command.replace(/^dialtrove /, `'${TOOL}' `)], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  await publisher.waitFor(/^pos = 1,2,-5$/, 'stdout', from);
  const received = publisher.stdout.slice(from);
  assert.ok(received.includes('gain = 1.25'), received.join('\n'));
  assert.ok(received.includes("label = it's two words"), received.join('\n'));
  assert.deepEqual(page.errors, []);
});

test('a channel of 500 controls beside another: both statuses stay in view while each scrolls on its own', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const big = channelName('big');
  const small = channelName('small');
  const many = [];
  for (let i = 0; i < 500; ++i) {
    many.push({ NAME: `c${i}`, TYPE: 'float', DEFAULT: 0.5, MIN: 0, MAX: 1, GROUP: `part ${Math.floor(i / 50)}`, LABEL: `control ${i}` });
  }
  const bigPublisher = await scene.publish(big, many, ['--capacity', '500']);
  const smallPublisher = await scene.publish(small, [{ NAME: 'volume', TYPE: 'float', DEFAULT: 0.25, MIN: 0, MAX: 1 }],
    ['--capacity', '500']);
  const server = await scene.serve([big, small], ['--capacity', '500']);
  const page = await scene.page(server.url);
  const bigPanel = panelOf(page, big);
  const smallPanel = panelOf(page, small);
  // The first widgets show before the last are made; a value set meanwhile shows on its
  // widget once it is made, and the search covers the widgets made after it was typed.
  await bigPanel.control('c0').waitFor();
  const set = await scene.run(['set', big, 'c499=0.25', '--capacity', '500']);
  assert.equal(set.code, 0, set.stderr);
  await page.locator('#search').fill('control 49');
  await bigPanel.control('c499').waitFor({ state: 'attached' });
  await eventually(async () => (await bigPanel.getAttribute('data-complete')) === 'true');
  assert.equal(await bigPanel.getAttribute('data-shown'), '11');  // 49 and 490 to 499
  assert.equal(await bigPanel.control('c300').isVisible(), false);
  await eventually(async () => (await bigPanel.control('c499').locator('input.tp-txtv_i').inputValue()) === '0.25');
  await page.locator('#search').fill('');

  for (const panel of [bigPanel, smallPanel]) assert.ok(await inView(page, panel.locator('.panel-status')));
  // The page itself does not scroll; the big panel's body does, and its head stays.
  const last = bigPanel.control('c499');
  // Rows take their real height as they come into view, so the scroll may take a second go.
  await eventually(async () => {
    await last.scrollIntoViewIfNeeded();
    return inView(page, last);
  });
  assert.ok(await bigPanel.locator('.panel-body').evaluate((body) => body.scrollTop > 0));
  for (const panel of [bigPanel, smallPanel]) assert.ok(await inView(page, panel.locator('.panel-status')));
  assert.ok(await page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight));
  await typeInto(last.locator('input.tp-txtv_i'), '0.75');
  await bigPublisher.waitFor(/^c499 = 0\.75$/);
  await typeInto(smallPanel.control('volume').locator('input.tp-txtv_i'), '0.5');
  await smallPublisher.waitFor(/^volume = 0\.5$/);
  // The search reaches into the big channel's folders.
  await page.locator('#search').fill('control 250');
  assert.equal(await bigPanel.getAttribute('data-shown'), '1');
  assert.ok(await inView(page, bigPanel.control('c250')));

  // The status says when a publisher is gone, still in view.
  await smallPublisher.stop();
  await eventually(async () => /publisher gone/.test(await smallPanel.locator('.panel-status').textContent()));
  assert.ok(await inView(page, smallPanel.locator('.panel-status')));
  assert.deepEqual(page.errors, []);
});

test('the empty page says how to publish; an upload that is not a save file is refused in the page\'s words', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const server = await scene.serve([]);
  const page = await scene.page(server.url);
  await page.locator('#empty').waitFor();
  assert.match(await page.locator('#empty').textContent(), /dialtrove publish NAME --from FILE\.json/);

  const channel = channelName('upload');
  await scene.publish(channel, EVERY_KIND);
  const panel = panelOf(page, channel);
  await panel.control('speed').waitFor();
  assert.equal(await page.locator('#empty').isVisible(), false);
  await panel.locator('.dt-presets summary').click();
  const upload = panel.locator('input[type=file]');
  await upload.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('gain is 1.5') });
  const error = panel.locator('.panel-error');
  await eventually(async () => /notes\.txt/.test(await error.textContent()));
  assert.match(await error.textContent(), /'notes\.txt' is not a file this page can load: it is not JSON/);
  await upload.setInputFiles({ name: 'wrong.json', mimeType: 'application/json', buffer: Buffer.from('[{"name": "gain", "kind": "float", "value": 9}]') });
  await eventually(async () => /wrong\.json/.test(await error.textContent()));
  assert.match(await error.textContent(), /^'wrong\.json' could not be loaded: .*outside its range/);
  assert.doesNotMatch(await error.textContent(), /body|offset|HTTP|40\d/);
  assert.deepEqual(page.errors, []);
});

test('a long drag keeps one timer at most for the values that come back, not one per value', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('timers');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  // Every timer the page starts, and how many wait at once.
  await page.addInitScript(() => {
    const pending = new Set();
    window.timerCount = { started: 0, most: 0 };
    const start = window.setTimeout.bind(window);
    const stop = window.clearTimeout.bind(window);
    window.setTimeout = (fn, ms, ...rest) => {
      const id = start(() => { pending.delete(id); fn(...rest); }, ms);
      pending.add(id);
      window.timerCount.started += 1;
      window.timerCount.most = Math.max(window.timerCount.most, pending.size);
      return id;
    };
    window.clearTimeout = (id) => { pending.delete(id); stop(id); };
  });
  await page.reload();
  const panel = panelOf(page, channel);
  await panel.control('speed').waitFor();
  const before = await page.evaluate(() => ({ ...window.timerCount }));
  const track = await panel.control('gain').locator('.tp-sldv_t').boundingBox();
  const y = track.y + track.height / 2;
  await page.mouse.move(track.x + 2, y);
  await page.mouse.down();
  // About two seconds of drag, back and forth, while the values come back from the publisher.
  for (let i = 0; i < 120; ++i) {
    await page.mouse.move(track.x + 2 + (track.width - 4) * ((i % 20) / 20), y);
    await page.waitForTimeout(16);
  }
  await page.mouse.move(track.x + track.width + 20, y);
  await page.mouse.up();
  await publisher.waitFor(/^gain = 2$/);
  await eventually(async () => (await panel.control('gain').locator('input.tp-txtv_i').inputValue()) === '2.00');
  const after = await page.evaluate(() => ({ ...window.timerCount }));
  assert.ok(after.most - before.most <= 2, `at most ${after.most} timers waited at once`);
  assert.ok(after.started - before.started < 150, `${after.started - before.started} timers for 120 moves`);
  assert.deepEqual(page.errors, []);
});
