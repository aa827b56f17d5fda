// The page of 'dialtrove serve' in headless Chromium against real publishers: every kind shown,
// values both ways, a publisher that goes and comes back, and the requests the server refuses.
import assert from 'node:assert/strict';
import { test } from 'node:test';

// Each test bounds its own time; a stuck step fails it rather than hanging the run.
const LIMIT = { timeout: 120000 };

import { channelName, EVERY_KIND, eventually, request, Scene } from './harness.mjs';

const SCREENSHOT = process.env.DIALTROVE_SCREENSHOT;

function controlOf(page, channel) {
  return (name) => page.locator(`[data-channel="${channel}"] [data-control="${name}"]`);
}

// The text fields a control shows (colour pickers keep more inside their closed popup).
async function shown(control) {
  return control.locator('.tp-lblv_v > div > .tp-colv_h input:visible, .tp-lblv_v input.tp-txtv_i:visible, .tp-lblv_v textarea.dt-text')
    .evaluateAll(
    (inputs) => inputs.map((input) => input.value));
}

async function typeInto(input, text) {
  await input.fill(text);
  await input.press('Enter');
}

// Presses on a slider's track at in_fraction of its width, then drags to out_fraction.
async function drag(page, track, from, to) {
  const box = await track.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to, y, { steps: 12 });
  await page.mouse.up();
}

test('every kind is shown with its default and range; a drag and a typed value reach the publisher', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('kinds');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const control = controlOf(page, channel);
  await control('speed').waitFor();

  // Defaults, as each widget shows them.
  assert.equal(await control('enabled').locator('input[type=checkbox]').isChecked(), true);
  assert.equal(await control('fire').locator('button.tp-btnv_b').count(), 1);
  const expected = {
    gain: ['0.50'], label: ['hello'], count: ['3'], offset: ['0.25', '-0.50'], pos: ['1.00', '2.00', '3.00'],
    quat: ['0.00', '0.00', '0.00', '1.00'], tint: ['#ff8000ff'], speed: ['1.50'],
  };
  for (const [name, values] of Object.entries(expected)) assert.deepEqual(await shown(control(name)), values, name);
  // A colorf's text is its four numbers as the tool prints them; a color's shows in capitals.
  assert.deepEqual(await shown(control('fog')), ['0.25,0.5,0.75,1']);
  assert.equal(await control('tint').locator('.tp-colv_t input').evaluate((input) => getComputedStyle(input).textTransform),
    'uppercase');
  // The whole text of a colorf fits its field.
  assert.ok(await control('fog').locator('input.dt-colorf').evaluate((input) => input.scrollWidth <= input.clientWidth));
  // A range gives a slider (a pad for vec2f); a control without one is a plain number field.
  for (const name of ['gain', 'count']) assert.equal(await control(name).locator('.tp-sldv').count(), 1, name);
  assert.equal(await control('offset').locator('.tp-p2dpv_p').count(), 1);
  assert.equal(await control('speed').locator('.tp-sldv').count(), 0);
  assert.equal(await control('tint').locator('.tp-colswv').count(), 1);
  assert.equal(await control('fog').locator('.tp-colswv').count(), 1);

  // Drags past the ends stop at the published range, and the last value arrives.
  await drag(page, control('gain').locator('.tp-sldv_t'), 0.3, 1.4);
  await publisher.waitFor(/^gain = 2$/);
  await drag(page, control('count').locator('.tp-sldv_t'), 0.5, -0.5);
  await publisher.waitFor(/^count = 0$/);
  const pad = await control('offset').locator('.tp-p2dpv_p').boundingBox();
  await page.mouse.move(pad.x + pad.width / 2, pad.y + pad.height / 2);
  await page.mouse.down();
  await page.mouse.move(pad.x - 40, pad.y - 40, { steps: 8 });
  await page.mouse.up();
  // The pad's y axis points up: its top left corner is x -1, y 1.
  await publisher.waitFor(/^offset = -1,1$/);

  // Typed values of every other kind.
  await typeInto(control('gain').locator('input.tp-txtv_i'), '1.25');
  await publisher.waitFor(/^gain = 1\.25$/);
  await typeInto(control('label').locator('textarea'), 'tuned live');
  await publisher.waitFor(/^label = tuned live$/);
  await typeInto(control('pos').locator('input.tp-txtv_i').nth(2), '5');
  await publisher.waitFor(/^pos = 1,2,5$/);
  await typeInto(control('quat').locator('input.tp-txtv_i').nth(3), '0.5');
  await publisher.waitFor(/^quat = 0,0,0,0\.5$/);
  await typeInto(control('tint').locator('.tp-colv_t input'), '#3366ffcc');
  await publisher.waitFor(/^tint = #3366FFCC$/);
  await control('fog').locator('.tp-colswv_b').click();
  await typeInto(control('fog').locator('.tp-colpv_a input'), '0.5');
  await publisher.waitFor(/^fog = 0\.25\d*,0\.50\d*,0\.74\d*,0\.5$/);
  await typeInto(control('fog').locator('input.dt-colorf'), '1, 0, 0.5, 0.25');
  await publisher.waitFor(/^fog = 1,0,0\.5,0\.25$/);
  await typeInto(control('speed').locator('input.tp-txtv_i'), '-7');
  await publisher.waitFor(/^speed = -7$/);
  await control('enabled').locator('.tp-ckbv_w').click();
  await publisher.waitFor(/^enabled = false$/);
  await control('fire').locator('button.tp-btnv_b').click();
  await publisher.waitFor(/^fire fired$/);

  // A text of more than 235 bytes (118 two-byte characters) is not sent; it stays in its field
  // with the reason beside it, and a shorter one then goes out.
  const printed = publisher.stdout.length;
  await typeInto(control('label').locator('textarea'), 'é'.repeat(118));
  const beside = page.locator(`[data-channel="${channel}"] [data-control="label"] + .dt-field-error`);
  await eventually(async () => /236 bytes; a text holds at most 235/.test(await beside.textContent()));
  assert.deepEqual(await shown(control('label')), ['é'.repeat(118)]);
  // The reset of one control brings its default back, on the page and to the publisher.
  await control('gain').locator('.dt-reset').click();
  await publisher.waitFor(/^gain = 0\.5$/, 'stdout', printed);
  await eventually(async () => (await shown(control('gain')))[0] === '0.50');
  assert.ok(!publisher.stdout.slice(printed).some((line) => line.startsWith('label')));
  await typeInto(control('label').locator('textarea'), 'é'.repeat(117));
  await publisher.waitFor(/^label = é{117}$/, 'stdout', printed);
  assert.equal(await beside.count(), 0);
  assert.deepEqual(page.errors, []);
});

test('values set elsewhere show on the page; two editors do not undo each other', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('elsewhere');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const control = controlOf(page, channel);
  await control('speed').waitFor();

  const set = await scene.run(['set', channel, 'count=7', 'label=from the shell', 'tint=#102030', 'enabled=false']);
  assert.equal(set.code, 0, set.stderr);
  await eventually(async () => (await shown(control('count')))[0] === '7');
  await eventually(async () => (await shown(control('label')))[0] === 'from the shell');
  await eventually(async () => (await shown(control('tint')))[0] === '#102030ff');
  await eventually(async () => !(await control('enabled').locator('input[type=checkbox]').isChecked()));

  // Two pages change one control each; nobody's values are undone, and each page shows the other's.
  const other = await scene.page(server.url);
  const otherControl = controlOf(other, channel);
  await otherControl('speed').waitFor();
  await typeInto(control('gain').locator('input.tp-txtv_i'), '1.5');
  await typeInto(otherControl('speed').locator('input.tp-txtv_i'), '4');
  await publisher.waitFor(/^gain = 1\.5$/);
  await publisher.waitFor(/^speed = 4$/);
  await eventually(async () => (await shown(control('speed')))[0] === '4.00');
  await eventually(async () => (await shown(otherControl('gain')))[0] === '1.50');
  const get = await scene.run(['get', channel]);
  assert.match(get.stdout, /^count = 7$/m);
  assert.match(get.stdout, /^gain = 1\.5$/m);
  assert.match(get.stdout, /^speed = 4$/m);
  assert.match(get.stdout, /^label = from the shell$/m);
  assert.deepEqual([...page.errors, ...other.errors], []);
});

test('a publisher killed and restarted with other controls: the panel says so, then is rebuilt', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('restart');
  const first = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = page.locator(`[data-channel="${channel}"]`);
  const control = controlOf(page, channel);
  await control('gain').waitFor();

  first.child.kill('SIGKILL');
  await first.exited;
  await eventually(async () => (await panel.getAttribute('data-live')) === 'false');
  assert.match(await panel.locator('.panel-status').textContent(), /publisher gone/);
  // Nothing is sent while the publisher is away.
  const refused = await request(server, {
    method: 'POST', path: `/${server.token}/api/channels/${channel}/values`,
    headers: { Host: server.host, Origin: `http://${server.host}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ values: { gain: 1 } }),
  });
  assert.equal(refused.status, 404);
  assert.match(JSON.parse(refused.text).error, /publisher .* is gone/);

  const second = await scene.publish(channel, [{ NAME: 'volume', TYPE: 'float', DEFAULT: 0.25, MIN: 0, MAX: 1 }]);
  await control('volume').waitFor();
  assert.equal(await panel.getAttribute('data-live'), 'true');
  assert.equal(await control('gain').count(), 0);
  await typeInto(control('volume').locator('input.tp-txtv_i'), '0.75');
  await second.waitFor(/^volume = 0\.75$/);
  assert.deepEqual(page.errors, []);
});

test('values the program reports show on the page; a read-only control is a monitor that cannot be set', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('reported');
  const publisher = await scene.publish(channel, [
    { NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0, MAX: 2 },
    { NAME: 'fps', TYPE: 'float', DEFAULT: 0, MIN: 0, MAX: 200, READONLY: true },
    { NAME: 'state', TYPE: 'text', DEFAULT: 'idle', READONLY: true },
  ], ['--report']);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const control = controlOf(page, channel);
  await control('state').waitFor();
  // The numeric monitor draws a graph with its number, the text one reads; neither takes input
  // or a reset.
  assert.equal(await control('fps').locator('.tp-grlv').count(), 1);
  assert.equal(await control('fps').locator('.dt-reading').textContent(), '0');
  assert.equal(await control('fps').locator('input').count(), 0);
  assert.equal(await control('state').locator('textarea.tp-mllv_i[readonly]').count(), 1);
  for (const name of ['fps', 'state']) assert.equal(await control(name).locator('.dt-reset').count(), 0, name);

  // The program reports a settable control and its monitors: all of it shows. A settable
  // control keeps the value set on its widget and shows the reported one beside it.
  publisher.send('gain=1.25');
  publisher.send('fps=60');
  publisher.send('state=running');
  const note = control('gain').locator('.dt-note');
  await eventually(async () => (await note.count()) === 1);
  assert.equal(await note.textContent(), 'set 0.5; the program reports 1.25');
  assert.deepEqual(await shown(control('gain')), ['0.50']);
  await eventually(async () => (await control('state').locator('textarea').inputValue()) === 'running');
  const fps = () => page.evaluate((name) => window.dialtrove.panels.get(name).controls.get('fps').model.fps, channel);
  await eventually(async () => (await fps()) === 60);
  publisher.send('fps=75');
  await eventually(async () => (await fps()) === 75);
  assert.equal(await control('fps').locator('.dt-reading').textContent(), '75');
  assert.ok(await control('fps').locator('polyline').getAttribute('points'));
  // A reloaded page shows the same as the open one.
  await page.reload();
  await control('state').waitFor();
  assert.deepEqual(await shown(control('gain')), ['0.50']);
  assert.equal(await control('gain').locator('.dt-note').textContent(), 'set 0.5; the program reports 1.25');
  assert.equal(await control('gain').evaluate((row) => row.classList.contains('dt-changed')), false);
  assert.equal(await control('fps').locator('.dt-reading').textContent(), '75');
  // Once the value set is the one reported, the note goes.
  assert.equal((await scene.run(['set', channel, 'gain=1.25'])).code, 0);
  await eventually(async () => (await control('gain').locator('.dt-note').count()) === 0);
  assert.deepEqual(await shown(control('gain')), ['1.25']);

  // The API carries the reports and the marks, and refuses a set of a monitor with its reason.
  const base = `/${server.token}/api/channels/${channel}`;
  const state = JSON.parse((await request(server, { path: base, headers: { Host: server.host } })).text);
  assert.deepEqual(state.reported, [{ name: 'gain', kind: 'float', value: 1.25 }, { name: 'fps', kind: 'float', value: 75 },
    { name: 'state', kind: 'text', value: 'running' }]);
  assert.deepEqual(state.controls.map((c) => c.read_only ?? false), [false, true, true]);
  const good = { Host: server.host, Origin: `http://${server.host}`, 'Content-Type': 'application/json' };
  for (const [what, body] of [['values', { values: { gain: 1, fps: 1 } }], ['reset', { names: ['state'] }]]) {
    const response = await request(server, { method: 'POST', path: `${base}/${what}`, headers: good, body: JSON.stringify(body) });
    assert.equal(response.status, 403, what);
    assert.match(JSON.parse(response.text).error, /is read-only: its program reports its value and takes none/, what);
  }
  // Resetting every control leaves the monitors to their program.
  const all = await request(server, { method: 'POST', path: `${base}/reset`, headers: good, body: '{}' });
  assert.equal(all.status, 200, all.text);
  await publisher.waitFor(/^gain = 0\.5$/);
  assert.deepEqual(publisher.stdout, ['gain = 1.25', 'gain = 0.5']);
  assert.deepEqual(page.errors, []);
});

test('requests without the token, from a foreign Host or another site, or with a bad body are refused', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('refuse');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const valuesPath = `/${server.token}/api/channels/${channel}/values`;
  const good = { Host: server.host, Origin: `http://${server.host}`, 'Content-Type': 'application/json' };
  const gain = JSON.stringify({ values: { gain: 1 } });
  const cases = [
    { why: 'no token', method: 'GET', path: '/', status: 403, error: /token/ },
    { why: 'wrong token', method: 'GET', path: `/${'0'.repeat(32)}/api/channels`, status: 403, error: /token/ },
    { why: 'foreign Host', method: 'GET', path: `/${server.token}/api/channels`, headers: { Host: 'attacker.example' },
      status: 403, error: /Host/ },
    { why: 'foreign Host with the port', method: 'POST', path: valuesPath,
      headers: { ...good, Host: `rebound.example:${new URL(server.url).port}` }, body: gain, status: 403, error: /Host/ },
    { why: 'cross-site Origin', method: 'POST', path: valuesPath, headers: { ...good, Origin: 'http://attacker.example' },
      body: gain, status: 403, error: /origin/ },
    { why: 'no Origin', method: 'POST', path: valuesPath, headers: { Host: server.host, 'Content-Type': 'application/json' },
      body: gain, status: 403, error: /Origin/ },
    { why: 'form content type', method: 'POST', path: valuesPath,
      headers: { ...good, 'Content-Type': 'application/x-www-form-urlencoded' }, body: gain, status: 415, error: /JSON/ },
    { why: 'malformed JSON', method: 'POST', path: valuesPath, headers: good, body: '{"values": {"gain": 1,}}',
      status: 400, error: /not valid JSON at offset/ },
    { why: 'unknown control', method: 'POST', path: valuesPath, headers: good, body: JSON.stringify({ values: { gian: 1 } }),
      status: 404, error: /no control 'gian' on this channel; known controls: enabled, fire, gain/ },
    { why: 'out of range', method: 'POST', path: valuesPath, headers: good, body: JSON.stringify({ values: { gain: 5, count: 4 } }),
      status: 400, error: /outside its range 0 to 2; give a value in the range, or send "clamp": true$/ },
    { why: 'a named value that is not one', method: 'POST', path: valuesPath, headers: good,
      body: JSON.stringify({ values: { count: 'plenty' } }), status: 400, error: /give a whole number from 0 to 10$/ },
    { why: 'wrong kind of value', method: 'POST', path: valuesPath, headers: good,
      body: JSON.stringify({ values: { offset: { x: 1 } } }), status: 400, error: /offset/ },
    { why: 'body too large', method: 'POST', path: valuesPath, headers: good,
      announce: 2 * 1024 * 1024, status: 413, error: /larger than/ },
    { why: 'not HTTP', method: 'GET', path: `/${server.token}/api/channels`, headers: { Host: server.host, 'Content-Length': 'x' },
      status: 400, error: /not valid HTTP/ },
  ];
  for (const c of cases) {
    const response = await request(server, { method: c.method, path: c.path, headers: c.headers ?? { Host: server.host },
      body: c.body ?? null, announce: c.announce ?? 0 });
    assert.equal(response.status, c.status, c.why);
    const error = JSON.parse(response.text).error;
    assert.match(error, c.error, c.why);
    assert.ok(!error.includes('\n'), c.why);
  }
  // Nothing reached the publisher, and the state is still the defaults.
  const state = await request(server, { path: `/${server.token}/api/channels/${channel}`, headers: { Host: server.host } });
  const values = Object.fromEntries(JSON.parse(state.text).values.map((v) => [v.name, v.value]));
  assert.equal(values.gain, 0.5);
  assert.equal(values.count, 3);
  assert.deepEqual(publisher.stdout, []);
  // localhost names this server too; the token never shows in what serve writes.
  const local = await request(server, { path: `/${server.token}/api/channels`, headers: { Host: `localhost:${new URL(server.url).port}` } });
  assert.equal(local.status, 200);
  const { stdout, stderr } = server;
  assert.ok(!stderr.join('\n').includes(server.token));
  assert.equal(stdout.filter((line) => line.includes(server.token)).length, 1);
});

test('without channels named, the page follows the channels whose publishers come and go', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('follow');
  const server = await scene.serve([]);
  const page = await scene.page(server.url);
  const panel = page.locator(`[data-channel="${channel}"]`);
  const publisher = await scene.publish(channel, [{ NAME: 'level', TYPE: 'int', DEFAULT: 2, MIN: 0, MAX: 9 }]);
  await panel.locator('[data-control="level"]').waitFor();
  await typeInto(panel.locator('[data-control="level"] input.tp-txtv_i'), '8');
  await publisher.waitFor(/^level = 8$/);
  await publisher.stop();
  await panel.waitFor({ state: 'detached' });
  assert.deepEqual(page.errors, []);
});

test('a preset is saved, the values changed, the preset loaded and deleted; the save file goes out and comes back', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('preset');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const panel = page.locator(`[data-channel="${channel}"]`);
  const control = controlOf(page, channel);
  await control('gain').waitFor();

  await typeInto(control('gain').locator('input.tp-txtv_i'), '1.5');
  await publisher.waitFor(/^gain = 1\.5$/);
  await panel.locator('.dt-presets summary').click();
  await panel.locator('.dt-preset-name').fill('warm');
  await panel.locator('.dt-preset-save').click();
  await eventually(async () => (await panel.locator('.dt-preset-list option').allTextContents()).includes('warm'));
  // The tool sees the page's preset.
  const listed = await scene.run(['preset', 'list', channel]);
  assert.match(listed.stdout, /^warm$/m, listed.stderr);

  const from = publisher.stdout.length;
  await typeInto(control('gain').locator('input.tp-txtv_i'), '0.25');
  await publisher.waitFor(/^gain = 0\.25$/, 'stdout', from);
  await panel.locator('.dt-preset-list').selectOption('warm');
  await panel.locator('.dt-preset-load').click();
  await publisher.waitFor(/^gain = 1\.5$/, 'stdout', from);
  await eventually(async () => (await shown(control('gain')))[0] === '1.50');

  // Deleting asks first; keeping it changes nothing.
  await panel.locator('.dt-preset-delete').click();
  assert.match(await panel.locator('.dt-confirm').textContent(), /delete preset 'warm'\?/);
  await panel.locator('.dt-confirm-no').click();
  assert.equal(await panel.locator('.dt-confirm').isVisible(), false);
  assert.equal(await panel.locator('.dt-preset-list option').count(), 1);
  assert.match((await scene.run(['preset', 'list', channel])).stdout, /^warm$/m);
  await panel.locator('.dt-preset-delete').click();
  await panel.locator('.dt-confirm-yes').click();
  await eventually(async () => (await panel.locator('.dt-preset-list option').count()) === 0);
  assert.doesNotMatch((await scene.run(['preset', 'list', channel])).stdout, /warm/);
  assert.equal(await panel.locator('.panel-error').textContent(), '');

  // The save file goes out as 'dialtrove save' writes it and comes back in as 'load' reads it.
  const headers = { Host: server.host };
  const saved = await request(server, { path: `/${server.token}/api/channels/${channel}/save`, headers });
  assert.equal(saved.status, 200);
  assert.match(saved.headers['content-disposition'], /attachment/);
  const gain = JSON.parse(saved.text).INPUTS.find((input) => input.NAME === 'gain');
  assert.equal(gain.DEFAULT, 1.5);
  const before = publisher.stdout.length;
  await typeInto(control('gain').locator('input.tp-txtv_i'), '0.75');
  await publisher.waitFor(/^gain = 0\.75$/, 'stdout', before);
  const loaded = await request(server, {
    method: 'POST', path: `/${server.token}/api/channels/${channel}/load`, body: saved.text,
    headers: { ...headers, Origin: `http://${server.host}`, 'Content-Type': 'application/json' },
  });
  assert.equal(loaded.status, 200, loaded.text);
  await publisher.waitFor(/^gain = 1\.5$/, 'stdout', before);
  assert.deepEqual(page.errors, []);
});

test('an uploaded file restores values as load does: its events are checked but not fired', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('upload');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const headers = { Host: server.host, Origin: `http://${server.host}`, 'Content-Type': 'application/json' };
  const upload = (entries) => request(server, {
    method: 'POST', path: `/${server.token}/api/channels/${channel}/load`, body: JSON.stringify(entries), headers,
  });
  // What 'dialtrove get --json' prints, with the event true. The publisher prints the controls
  // of one update in their order, so a fired event would come before gain.
  const before = publisher.stdout.length;
  const loaded = await upload([{ name: 'fire', kind: 'event', value: true }, { name: 'gain', kind: 'float', value: 1.25 }]);
  assert.equal(loaded.status, 200, loaded.text);
  await publisher.waitFor(/^gain = 1\.25$/, 'stdout', before);
  assert.deepEqual(publisher.stdout.slice(before).filter((line) => /^fire/.test(line)), []);
  // An event is still checked: a wrong one refuses the whole file.
  const wrong = await upload([{ name: 'fire', kind: 'float', value: 1 }, { name: 'gain', kind: 'float', value: 0.5 }]);
  assert.equal(wrong.status, 400, wrong.text);
});

test('listening beyond loopback warns that anyone with the URL can change values', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('listen');
  await scene.publish(channel, [{ NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0, MAX: 1 }]);
  // The warning comes before the note that serve is serving, on the same stream.
  const loopback = await scene.serve([channel]);
  await loopback.waitFor(/serving/, 'stderr');
  assert.ok(!loopback.stderr.some((line) => /warning/.test(line)));
  // Every address of this machine; the test itself still speaks only over loopback.
  const server = await scene.serve([channel], ['--listen', '0.0.0.0:0']);
  await server.waitFor(/warning: .*anyone who has the URL can change values/, 'stderr');
  assert.equal(new URL(server.url).hostname, '127.0.0.1');
  const state = await request(server, { path: `/${server.token}/api/channels/${channel}`, headers: { Host: server.host } });
  assert.equal(state.status, 200);
  const wrong = await scene.run(['serve', channel, '--listen', 'nowhere']);
  assert.equal(wrong.code, 2);
  assert.match(wrong.stderr, /is not HOST:PORT/);
});
