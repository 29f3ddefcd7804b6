// The bertkit panel: live state of every instrument from the event stream, actions and
// measurements through the JSON API. Plain JavaScript, drawn on canvases; nothing is
// fetched from anywhere but this panel.
'use strict';

const cards = new Map();  // instrument id -> {el, state, trend}
let lastMeasurement = null;

// ---- numbers ----
function fmtBer(v) {
  if (v === null || v === undefined || Number.isNaN(v)) return '—';
  if (v === 0) return '0';
  return v.toExponential(2);
}
function fmtBits(v) { return v === null || v === undefined ? '—' : (v === 0 ? '0' : v.toExponential(2)); }
function fmtFixed(v, d) { return v === null || v === undefined || Number.isNaN(v) ? '—' : v.toFixed(d); }
function parseNumber(text) {
  const t = String(text).trim();
  if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(t)) return NaN;
  return Number(t);
}

// ---- colour scales (perceptually uniform, readable without colour vision) ----
const VIRIDIS = ['#440154', '#482878', '#3e4a89', '#31688e', '#26828e', '#1f9e89', '#35b779', '#6ece58', '#b5de2b', '#fde725'];
const VIRIDIS_AT = [0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 0.9375, 1];
function hexRgb(h) { return [1, 3, 5].map(i => parseInt(h.slice(i, i + 2), 16)); }
const VIRIDIS_RGB = VIRIDIS.map(hexRgb);
function viridis(t) {
  t = Math.min(1, Math.max(0, t));
  let k = 1;
  while (k < VIRIDIS_AT.length - 1 && VIRIDIS_AT[k] < t) k++;
  const a = VIRIDIS_AT[k - 1], b = VIRIDIS_AT[k], f = (t - a) / (b - a || 1);
  return VIRIDIS_RGB[k - 1].map((c, i) => Math.round(c + f * (VIRIDIS_RGB[k][i] - c)));
}
// Line colours of the Okabe-Ito set, each channel also with its own dash.
const LINE_COLOURS = ['#0072b2', '#e69f00', '#009e73', '#cc79a7', '#56b4e9', '#d55e00', '#000000', '#f0e442'];
const DASHES = [[], [8, 4], [2, 3], [10, 3, 2, 3], [4, 4], [12, 4], [1, 2], [6, 2, 2, 2]];

// ---- API ----
async function api(method, path, body) {
  const init = { method, headers: {}, credentials: 'same-origin' };
  if (method === 'POST') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body || {});
  }
  const res = await fetch(path, init);
  let data = null;
  try { data = await res.json(); } catch (e) { data = { error: 'the panel answered ' + res.status }; }
  if (!res.ok) throw new Error(data && data.error ? data.error : 'the panel answered ' + res.status);
  return data;
}

// ---- plotting on a canvas ----
function setupCanvas(canvas, cssHeight) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(260, canvas.clientWidth || canvas.parentElement.clientWidth || 600);
  const height = cssHeight || Math.round(width * 0.6);
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.style.height = height + 'px';
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = '12px system-ui, sans-serif';
  return { ctx, width, height };
}

function niceTicks(lo, hi, count) {
  const span = hi - lo;
  if (!(span > 0)) return [lo];
  const step0 = span / count, mag = Math.pow(10, Math.floor(Math.log10(step0)));
  const step = [1, 2, 5, 10].map(m => m * mag).find(s => span / s <= count) || 10 * mag;
  const out = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
  return out;
}

// A frame with axes: x linear, y linear or log10. Returns the mapping.
function frame(ctx, box, xr, yr, opts) {
  const { left, top, width, height } = box;
  const X = x => left + (x - xr[0]) / (xr[1] - xr[0]) * width;
  const Y = opts.logY ? y => top + (Math.log10(yr[1]) - Math.log10(y)) / (Math.log10(yr[1]) - Math.log10(yr[0])) * height
                      : y => top + (yr[1] - y) / (yr[1] - yr[0]) * height;
  ctx.save();
  ctx.strokeStyle = '#444'; ctx.fillStyle = '#222'; ctx.lineWidth = 1;
  ctx.strokeRect(left, top, width, height);
  ctx.textAlign = 'center'; ctx.textBaseline = 'top';
  for (const t of niceTicks(xr[0], xr[1], Math.max(3, Math.floor(width / 70)))) {
    const px = X(t);
    ctx.beginPath(); ctx.moveTo(px, top + height); ctx.lineTo(px, top + height + 4); ctx.stroke();
    ctx.fillText(opts.xFormat ? opts.xFormat(t) : String(+t.toPrecision(4)), px, top + height + 6);
  }
  ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
  const yTicks = opts.logY ? (() => { const o = []; for (let e = Math.ceil(Math.log10(yr[0])); e <= Math.log10(yr[1]); e += opts.logStep || 1) o.push(Math.pow(10, e)); return o; })()
                           : niceTicks(yr[0], yr[1], Math.max(3, Math.floor(height / 45)));
  for (const t of yTicks) {
    const py = Y(t);
    ctx.beginPath(); ctx.moveTo(left - 4, py); ctx.lineTo(left, py); ctx.stroke();
    if (!opts.noGrid) { ctx.save(); ctx.strokeStyle = '#e4e4e4'; ctx.beginPath(); ctx.moveTo(left + 1, py); ctx.lineTo(left + width - 1, py); ctx.stroke(); ctx.restore(); }
    ctx.fillText(opts.logY ? '1e' + Math.round(Math.log10(t)) : String(+t.toPrecision(4)), left - 6, py);
  }
  ctx.textAlign = 'center'; ctx.textBaseline = 'bottom';
  ctx.fillText(opts.xLabel || '', left + width / 2, top + height + 36);
  ctx.save(); ctx.translate(Math.max(2, left - 66), top + height / 2); ctx.rotate(-Math.PI / 2); ctx.textBaseline = 'top';
  ctx.fillText(opts.yLabel || '', 0, 0); ctx.restore();
  if (opts.title) { ctx.textAlign = 'left'; ctx.textBaseline = 'bottom'; ctx.font = '600 13px system-ui, sans-serif'; ctx.fillText(opts.title, left, top - 6); }
  ctx.restore();
  return { X, Y };
}

// ---- instrument cards ----
function card(id) {
  let c = cards.get(id);
  if (c) return c;
  const el = document.getElementById('instrument-template').content.firstElementChild.cloneNode(true);
  el.dataset.instrument = id;
  document.getElementById('instruments').appendChild(el);
  c = { el, state: null, trend: new Map(), lastRead: null, lastSeconds: null };
  cards.set(id, c);
  el.querySelectorAll('.export').forEach(a => {
    a.href = '/api/instruments/' + id + '/export?format=' + a.dataset.format;
  });
  el.querySelector('[data-action="start"]').addEventListener('click', () => act(c, 'counting', { on: true }, 'counting started'));
  el.querySelector('[data-action="stop"]').addEventListener('click', () => act(c, 'counting', { on: false }, 'counting stopped'));
  el.querySelector('[data-action="clear"]').addEventListener('click', () => act(c, 'clear', {}, 'counters cleared'));
  el.querySelector('[data-action="pattern"]').addEventListener('click', () => {
    const p = parseNumber(el.querySelector('.pattern-input').value);
    if (!Number.isInteger(p)) return say(c, 'a pattern is a code from 0 to 65535', true);
    act(c, 'pattern', { pattern: p }, 'pattern ' + p + ' set on every channel');
  });
  el.querySelector('[data-action="rate"]').addEventListener('click', () => {
    const r = parseNumber(el.querySelector('.rate-input').value);
    if (!(r > 0)) return say(c, 'a line rate is a number of Gbit/s', true);
    act(c, 'line_rate', { rate_gbps: r }, 'line rate set to ' + r + ' Gbit/s');
  });
  // Earlier readings of a panel that ran before this page opened.
  api('GET', '/api/instruments/' + id + '/trend').then(t => {
    for (const ch of t.channels) {
      const pts = ch.samples.map(s => ({ t: Date.parse(s.time), ber: s.ber, bits: s.bits, errors: s.errors, locked: s.locked }));
      const have = c.trend.get(ch.channel) || [];
      c.trend.set(ch.channel, pts.concat(have.filter(p => pts.length === 0 || p.t > pts[pts.length - 1].t)));
    }
    drawTrend(c);
  }).catch(() => {});
  return c;
}

function say(c, text, error) {
  const s = c.el.querySelector('.action-status');
  s.textContent = text;
  s.classList.toggle('error', !!error);
}

async function act(c, what, body, done) {
  const buttons = c.el.querySelectorAll('.controls button');
  buttons.forEach(b => { b.disabled = true; });
  say(c, 'working …');
  try {
    await api('POST', '/api/instruments/' + c.state.id + '/' + what, body);
    say(c, done);
  } catch (e) {
    say(c, e.message, true);
  } finally {
    buttons.forEach(b => { b.disabled = false; });
  }
}

function identityText(s) {
  const id = s.identity;
  if (!id) return s.host;
  const rates = (id.line_rates_gbps || []).filter(r => r !== null);
  const same = rates.length && rates.every(r => r === rates[0]);
  return [id.instrument, 'board ' + id.board_type + (id.board_name ? ' (' + id.board_name + ')' : ''),
          'serial ' + (id.serial_number_valid ? id.serial_number : id.board_serial),
          'firmware ' + id.firmware_revision,
          same ? rates[0] + ' Gbit/s' : rates.join(', ') + ' Gbit/s'].join(' · ');
}

function update(s) {
  const c = card(s.id);
  c.state = s;
  const el = c.el;
  el.dataset.state = s.state;
  el.dataset.readings = s.readings;
  if (s.read_at_unix_ms !== null) el.dataset.readAt = s.read_at_unix_ms;
  el.dataset.receivedAt = Date.now();
  el.querySelector('.name').textContent = 'instrument ' + s.id + (s.identity ? ': ' + (s.identity.board_name || 'board ' + s.identity.board_type) : '');
  const stateText = { live: s.counting ? 'live, counting' : 'live, not counting', lost: 'lost', connecting: 'connecting' }[s.state] || s.state;
  el.querySelector('.state').textContent = stateText;
  el.querySelector('.identity').textContent = identityText(s) + (s.seconds !== null ? ' · ' + fmtFixed(s.seconds, 0) + ' s counted' : '');
  const lost = el.querySelector('.lost');
  lost.hidden = s.state !== 'lost';
  if (s.state === 'lost') lost.textContent = 'lost: ' + s.lost_reason + ' (retrying every ' + s.retry_in_s + ' s at most)';
  if (s.state === 'live' && s.identity) {
    const rate = el.querySelector('.rate-input');
    if (!rate.value && s.identity.line_rates_gbps) rate.placeholder = s.identity.line_rates_gbps[0] + ' Gbit/s';
  }
  const body = el.querySelector('tbody');
  if (body.children.length !== s.channels.length) {
    body.textContent = '';
    for (const ch of s.channels) body.appendChild(channelRow(c, ch.channel));
  }
  s.channels.forEach((ch, k) => fillRow(body.children[k], ch, s));
  // The trend: one point per new reading; a restart of the count starts it afresh.
  if (s.read_at_unix_ms !== null && s.read_at_unix_ms !== c.lastRead) {
    if (c.lastSeconds !== null && s.seconds < c.lastSeconds) c.trend.clear();
    c.lastRead = s.read_at_unix_ms;
    c.lastSeconds = s.seconds;
    for (const ch of s.channels) {
      if (!c.trend.has(ch.channel)) c.trend.set(ch.channel, []);
      const t = c.trend.get(ch.channel);
      t.push({ t: s.read_at_unix_ms, ber: ch.ber, bits: ch.bits, errors: ch.errors, locked: ch.locked });
      if (t.length > 3600) t.shift();
    }
    drawTrend(c);
  }
}

function channelRow(c, channel) {
  const tr = document.createElement('tr');
  tr.dataset.channel = channel;
  for (const f of ['channel', 'locked', 'pattern', 'rate', 'errors', 'bits', 'ber', 'ber_upper', 'verdict', 'measure']) {
    const td = document.createElement('td');
    td.dataset.field = f;
    tr.appendChild(td);
  }
  const m = tr.querySelector('[data-field="measure"]');
  for (const [label, kind] of [['eye', 'eye'], ['bathtub', 'bathtub'], ['V bathtub', 'vbathtub'], ['PAM4', 'pam4']]) {
    const b = document.createElement('button');
    b.type = 'button'; b.textContent = label; b.dataset.measure = kind;
    b.addEventListener('click', () => measure(c, channel, kind));
    m.appendChild(b);
  }
  return tr;
}

function setCell(tr, field, text, value) {
  const td = tr.querySelector('[data-field="' + field + '"]');
  td.textContent = text;
  if (value !== undefined) td.dataset.value = value === null ? '' : String(value);
  return td;
}

function fillRow(tr, ch, s) {
  setCell(tr, 'channel', String(ch.channel));
  setCell(tr, 'locked', ch.locked ? 'locked' : 'not locked', ch.locked);
  setCell(tr, 'pattern', ch.pattern === null ? '?' : String(ch.pattern), ch.pattern);
  setCell(tr, 'rate', fmtFixed(ch.line_rate_gbps, 4), ch.line_rate_gbps);
  setCell(tr, 'errors', String(ch.errors), ch.errors);
  setCell(tr, 'bits', fmtBits(ch.bits), ch.bits);
  setCell(tr, 'ber', ch.locked ? fmtBer(ch.ber) : '—', ch.ber);
  setCell(tr, 'ber_upper', ch.ber_upper === null ? '—' : '≤ ' + fmtBer(ch.ber_upper), ch.ber_upper);
  const verdictText = { pass: '✓ pass', fail: '✗ fail', undecided: '… undecided', no_result: '— no result' }[ch.verdict] || ch.verdict;
  const td = setCell(tr, 'verdict', verdictText, ch.verdict);
  td.dataset.verdict = ch.verdict;
  td.title = 'against ' + s.limit_ber + ' at ' + s.confidence * 100 + ' % confidence';
}

function drawTrend(c) {
  const canvas = c.el.querySelector('.trend');
  const { ctx, width, height } = setupCanvas(canvas, 220);
  const series = [];
  let t0 = Infinity, t1 = -Infinity, lo = Infinity, hi = -Infinity;
  const cl = c.state ? c.state.confidence : 0.95;
  for (const [channel, pts] of c.trend) {
    // BER where errors were counted; the upper bound where none were (shown dashed).
    const mapped = pts.filter(p => p.locked && p.bits > 0).map(p => ({ t: p.t, v: p.errors > 0 ? p.ber : -Math.log(1 - cl) / p.bits, bound: p.errors === 0 }));
    for (const p of mapped) { t0 = Math.min(t0, p.t); t1 = Math.max(t1, p.t); lo = Math.min(lo, p.v); hi = Math.max(hi, p.v); }
    series.push({ channel, pts: mapped });
  }
  const legend = c.el.querySelector('.trend-legend');
  legend.textContent = '';
  if (!(t1 > t0) || !(lo > 0)) {
    ctx.fillStyle = '#666'; ctx.fillText('BER trend: waiting for readings …', 60, 30);
    return;
  }
  const yr = [Math.pow(10, Math.floor(Math.log10(lo) - 0.15)), Math.pow(10, Math.ceil(Math.log10(hi) + 0.15))];
  if (yr[1] <= yr[0]) yr[1] = yr[0] * 10;
  const box = { left: 70, top: 22, width: width - 84, height: height - 68 };
  const { X, Y } = frame(ctx, box, [0, (t1 - t0) / 1000], yr, { logY: true, xLabel: 'seconds', yLabel: 'BER', title: 'BER trend (dotted: upper bound while no error is counted)', logStep: Math.max(1, Math.ceil((Math.log10(yr[1]) - Math.log10(yr[0])) / 6)) });
  series.forEach((s, k) => {
    const colour = LINE_COLOURS[k % LINE_COLOURS.length];
    ctx.save(); ctx.strokeStyle = colour; ctx.lineWidth = 2; ctx.setLineDash(DASHES[k % DASHES.length]);
    ctx.beginPath();
    s.pts.forEach((p, i) => { const x = X((p.t - t0) / 1000), y = Y(p.v); if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y); });
    ctx.stroke(); ctx.restore();
    const last = s.pts[s.pts.length - 1];
    if (last) { ctx.fillStyle = colour; ctx.textAlign = 'right'; ctx.fillText('ch ' + s.channel, box.left + box.width - 4, Math.min(box.top + box.height - 6, Math.max(box.top + 10, Y(last.v) - 6))); }
    const item = document.createElement('span');
    item.textContent = '— ch ' + s.channel + (last && last.bound ? ' (bound)' : '');
    item.style.color = colour;
    legend.appendChild(item);
  });
}

// ---- measurements ----
async function measure(c, channel, kind) {
  const sec = document.getElementById('measurement');
  const status = document.getElementById('measurement-status');
  sec.hidden = false;
  const names = { eye: 'eye scan', bathtub: 'bathtub', vbathtub: 'vertical bathtub', pam4: 'PAM4 histogram' };
  document.getElementById('measurement-title').textContent = names[kind] + ' of channel ' + channel + ', instrument ' + c.state.id;
  sec.dataset.kind = kind;
  sec.dataset.state = 'running';
  status.textContent = 'measuring …';
  status.classList.remove('error');
  document.getElementById('measurement-numbers').textContent = '';
  document.getElementById('measurement-legend').textContent = '';
  const base = '/api/instruments/' + c.state.id + '/channels/' + channel + '/';
  try {
    let data;
    if (kind === 'eye') {
      const body = { threshold: 1e-3 };
      const text = document.getElementById('mask').value.trim();
      if (text) {
        const m = text.split(/[\s,;]+/).map(parseNumber);
        if (m.length !== 13 || m.some(v => Number.isNaN(v))) throw new Error('a mask is 13 numbers, P1..P13 in ps and mV');
        body.mask = m;
      }
      data = await api('POST', base + 'eye', body);
    }
    else if (kind === 'bathtub') data = await api('POST', base + 'bathtub', { kind: 'horizontal', ber: 1e-12 });
    else if (kind === 'vbathtub') data = await api('POST', base + 'bathtub', { kind: 'vertical', ber: 1e-12 });
    else data = await api('POST', base + 'pam4', {});
    lastMeasurement = { kind, channel, instrument: c.state.id, data };
    status.textContent = 'measured at ' + new Date().toLocaleTimeString();
    if (kind === 'eye') drawEye(data);
    else if (kind === 'pam4') drawPam4(data);
    else drawBathtub(data);
    sec.dataset.state = 'done';
    sec.scrollIntoView({ block: 'nearest' });
  } catch (e) {
    status.textContent = e.message;
    status.classList.add('error');
    sec.dataset.state = 'failed';
  }
}

function numbers(list) {
  const dl = document.getElementById('measurement-numbers');
  dl.textContent = '';
  for (const [name, text, key, value] of list) {
    const dt = document.createElement('dt'); dt.textContent = name;
    const dd = document.createElement('dd'); dd.textContent = text;
    if (key) { dd.dataset.key = key; dd.dataset.value = value === null || value === undefined ? '' : String(value); }
    dl.appendChild(dt); dl.appendChild(dd);
  }
}

function drawEye(d) {
  const g = d.grid;
  const canvas = document.getElementById('measurement-plot');
  const { ctx, width, height } = setupCanvas(canvas);
  const o = d.opening;
  // The axes run around the eye's centre (as the command line draws them).
  const cx = typeof d.centre_ps === 'number' ? d.centre_ps : (o ? (o.left_ps + o.right_ps) / 2 : (g.x_min_ps + g.x_max_ps) / 2);
  const cy = typeof d.centre_mv === 'number' ? d.centre_mv : (o ? (o.bottom_mv + o.top_mv) / 2 : (g.y_min_mv + g.y_max_mv) / 2);
  const box = { left: 72, top: 24, width: width - 160, height: height - 72 };
  const xr = [g.x_min_ps - cx, g.x_max_ps - cx], yr = [g.y_min_mv - cy, g.y_max_mv - cy];
  // The cells, one pixel each in an image of their own, scaled into the frame.
  const img = document.createElement('canvas');
  img.width = g.columns; img.height = g.rows;
  const ictx = img.getContext('2d');
  const px = ictx.createImageData(g.columns, g.rows);
  const floor = g.log10_ber_min;
  for (let r = 0; r < g.rows; r++) for (let col = 0; col < g.columns; col++) {
    const v = g.log10_ber[r * g.columns + col];
    const at = ((g.rows - 1 - r) * g.columns + col) * 4;  // row 0 is the lowest threshold
    let rgb;
    if (v === null) rgb = [200, 200, 200];
    else if (v < floor) rgb = [255, 255, 255];
    else rgb = viridis((v - floor) / (0 - floor));
    px.data[at] = rgb[0]; px.data[at + 1] = rgb[1]; px.data[at + 2] = rgb[2]; px.data[at + 3] = 255;
  }
  ictx.putImageData(px, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(img, box.left, box.top, box.width, box.height);
  const ui = d.unit_interval_ps || null;
  const { X, Y } = frame(ctx, box, xr, yr, { noGrid: true, xLabel: 'phase from the eye centre (ps)', yLabel: 'threshold from the eye centre (mV)',
                                             title: 'eye of channel ' + d.channel + ', log10 of the error ratio' });
  canvas.dataset.centrePs = cx; canvas.dataset.centreMv = cy;
  // The opening at the threshold: a rectangle, white over black so it shows on any colour.
  if (o) {
    const x0 = X(o.left_ps - cx), x1 = X(o.right_ps - cx), y0 = Y(o.top_mv - cy), y1 = Y(o.bottom_mv - cy);
    ctx.save(); ctx.lineWidth = 3; ctx.strokeStyle = '#000'; ctx.strokeRect(x0, y0, x1 - x0, y1 - y0);
    ctx.lineWidth = 1.5; ctx.strokeStyle = '#fff'; ctx.setLineDash([6, 4]); ctx.strokeRect(x0, y0, x1 - x0, y1 - y0); ctx.restore();
    // What was drawn, read back from the pixels of the rectangle.
    const psPerPx = (xr[1] - xr[0]) / box.width, mvPerPx = (yr[1] - yr[0]) / box.height;
    canvas.dataset.drawnWidthPs = ((x1 - x0) * psPerPx).toFixed(3);
    canvas.dataset.drawnHeightMv = ((y1 - y0) * mvPerPx).toFixed(3);
  } else {
    delete canvas.dataset.drawnWidthPs; delete canvas.dataset.drawnHeightMv;
  }
  if (d.mask_numbers) {
    const P = n => d.mask_numbers[n - 1];
    const poly = [[P(1), P(7)], [P(5), P(13)], [P(2), P(9)], [P(3), P(9)], [P(6), P(13)], [P(4), P(7)], [P(6), P(12)], [P(3), P(8)], [P(2), P(8)], [P(5), P(12)]];
    ctx.save(); ctx.strokeStyle = '#d55e00'; ctx.lineWidth = 2; ctx.beginPath();
    poly.forEach(([x, y], i) => { const a = X(x - cx), b = Y(y - cy); if (i === 0) ctx.moveTo(a, b); else ctx.lineTo(a, b); });
    ctx.closePath(); ctx.stroke(); ctx.restore();
  }
  // The colour scale, labelled.
  const bx = box.left + box.width + 22, bw = 16;
  for (let i = 0; i < box.height; i++) {
    const rgb = viridis(1 - i / box.height);
    ctx.fillStyle = 'rgb(' + rgb.join(',') + ')';
    ctx.fillRect(bx, box.top + i, bw, 1.5);
  }
  ctx.strokeStyle = '#444'; ctx.strokeRect(bx, box.top, bw, box.height);
  ctx.fillStyle = '#222'; ctx.textAlign = 'left'; ctx.textBaseline = 'middle';
  for (let e = Math.ceil(floor); e <= 0; e++) ctx.fillText('1e' + e, bx + bw + 4, box.top + (0 - e) / (0 - floor) * box.height);
  ctx.fillStyle = '#fff'; ctx.fillRect(bx, box.top + box.height + 8, bw, 12); ctx.strokeRect(bx, box.top + box.height + 8, bw, 12);
  ctx.fillStyle = '#222'; ctx.fillText('no errors', bx - 10, box.top + box.height + 30);
  const legend = document.getElementById('measurement-legend');
  legend.textContent = 'colour: log10 of the error ratio (viridis); white: no error counted; grey: not scanned; dashed rectangle: the opening at ' + d.threshold + (d.mask_numbers ? '; orange: the mask' : '');
  const list = [['threshold', String(d.threshold)]];
  if (o) {
    list.push(['eye width', fmtFixed(o.width_ps, 2) + ' ps', 'width_ps', o.width_ps]);
    list.push(['eye height', fmtFixed(o.height_mv, 2) + ' mV', 'height_mv', o.height_mv]);
    list.push(['centre', fmtFixed(cx, 2) + ' ps, ' + fmtFixed(cy, 2) + ' mV']);
  } else {
    list.push(['opening', d.opening_note || 'none below the threshold']);
  }
  if (d.fast_diamond) list.push(['fast diamond', fmtFixed(d.fast_diamond.width_ps, 1) + ' ps × ' + fmtFixed(d.fast_diamond.height_mv, 1) + ' mV']);
  if (d.mask_numbers && d.mask) {
    const v = d.mask.verdict;
    list.push(['mask', (v === 'pass' ? '✓ pass' : v === 'fail' ? '✗ fail' : '— not judged') +
                       (d.mask.violations !== null ? ', ' + d.mask.violations + ' violations' : '') +
                       ' of ' + d.mask.points_inside + ' points inside' + (d.mask.note ? ' (' + d.mask.note + ')' : ''),
               'mask_verdict', v]);
    list.push(['mask violations', String(d.mask.violations), 'mask_violations', d.mask.violations]);
  }
  numbers(list);
}

function fitValue(fit, names) {
  for (const n of names) if (fit && fit[n] !== undefined) return fit[n];
  return null;
}

function drawBathtub(d) {
  const canvas = document.getElementById('measurement-plot');
  const { ctx, width, height } = setupCanvas(canvas);
  const unit = d.unit || (d.kind === 'vertical' ? 'mV' : 'ps');
  const pts = (d.points || []).map(p => Array.isArray(p) ? { x: p[0], ber: p[1] } : { x: p.x !== undefined ? p.x : (p.x_ps !== undefined ? p.x_ps : p.x_mv), ber: p.ber })
                              .filter(p => p.x !== null && p.ber !== null);
  const fit = d.fit;
  const curve = fit ? (fit.left_curve || fit.left || []).concat(fit.right_curve || fit.right || []) : [];
  const xs = pts.map(p => p.x);
  const xr = [Math.min(...xs), Math.max(...xs)];
  const yr = [1e-16, 1];
  const box = { left: 72, top: 24, width: width - 100, height: height - 72 };
  const { X, Y } = frame(ctx, box, xr, yr, { logY: true, logStep: 2, xLabel: (unit === 'mV' ? 'offset' : 'phase') + ' (' + unit + ')', yLabel: 'BER',
                                             title: (d.kind === 'vertical' ? 'vertical bathtub' : 'bathtub') + ' of channel ' + d.channel });
  ctx.save();
  ctx.beginPath(); ctx.rect(box.left, box.top, box.width, box.height); ctx.clip();
  // The target BER.
  const target = fit ? fitValue(fit, ['ber', 'at_ber']) : null;
  if (target) { ctx.strokeStyle = '#666'; ctx.setLineDash([3, 3]); ctx.beginPath(); ctx.moveTo(box.left, Y(target)); ctx.lineTo(box.left + box.width, Y(target)); ctx.stroke(); ctx.setLineDash([]); }
  // Measured points: blue circles.
  ctx.fillStyle = '#0072b2';
  for (const p of pts) if (p.ber > 0) { ctx.beginPath(); ctx.arc(X(p.x), Y(Math.max(p.ber, 1e-16)), 2.6, 0, 2 * Math.PI); ctx.fill(); }
  // The model's two tails: vermillion lines.
  const tails = fit ? [fit.left_curve || fit.left, fit.right_curve || fit.right].filter(Boolean) : [];
  ctx.strokeStyle = '#d55e00'; ctx.lineWidth = 2;
  for (const tail of tails) {
    ctx.beginPath();
    tail.map(p => Array.isArray(p) ? { x: p[0], ber: p[1] } : p).filter(p => p.ber > 0).forEach((p, i) => { if (i === 0) ctx.moveTo(X(p.x), Y(p.ber)); else ctx.lineTo(X(p.x), Y(p.ber)); });
    ctx.stroke();
  }
  ctx.restore();
  const legend = document.getElementById('measurement-legend');
  legend.textContent = 'blue dots: measured · orange lines: dual-Dirac fit of each side' + (target ? ' · dotted: BER ' + target : '') + (curve.length || !fit ? '' : '');
  const rj = fitValue(fit, ['rj_rms_ps', 'noise_rms_mv', 'rj_ps', 'rj_rms', 'rj_mv', 'rj']), dj = fitValue(fit, ['dj_ps', 'dj', 'dj_mv']);
  const tj = fitValue(fit, ['tj_ps', 'closure_mv', 'tj_1e-12', 'tj_1e_12', 'tj_at_1e12', 'tj']);
  const opening = fitValue(fit, ['eye_width_ps', 'eye_height_mv', 'eye_width_at_ber', 'eye_height_at_ber', 'opening']);
  const rjName = unit === 'mV' ? 'noise (rms)' : 'RJ (rms)', djName = unit === 'mV' ? 'DJ (span)' : 'DJ';
  if (fit) {
    // The figures on the plot itself, too.
    ctx.fillStyle = '#222'; ctx.textAlign = 'center'; ctx.textBaseline = 'top';
    ctx.fillText(rjName + ' ' + fmtFixed(rj, 3) + ' ' + unit + '   ' + djName + ' ' + fmtFixed(dj, 3) + ' ' + unit + '   ' + (unit === 'mV' ? 'closure' : 'TJ') + ' @ 1e-12 ' + fmtFixed(tj, 3) + ' ' + unit,
                 box.left + box.width / 2, box.top + 6);
  }
  numbers(fit ? [[rjName, fmtFixed(rj, 3) + ' ' + unit, 'rj', rj], [djName, fmtFixed(dj, 3) + ' ' + unit, 'dj', dj],
                 [(unit === 'mV' ? 'closure' : 'TJ') + ' @ 1e-12', fmtFixed(tj, 3) + ' ' + unit, 'tj', tj],
                 [(unit === 'mV' ? 'eye height' : 'eye width') + ' @ ' + (target || '1e-12'), opening === null ? '—' : fmtFixed(opening, 3) + ' ' + unit, 'opening', opening],
                 ['points', String(pts.length)]]
               : [['fit', 'the curve is not a bathtub the model fits'], ['points', String(pts.length)]]);
}

function drawPam4(d) {
  const canvas = document.getElementById('measurement-plot');
  const { ctx, width, height } = setupCanvas(canvas);
  const bins = d.histogram;
  const max = Math.max(...bins.map(b => b.count));
  const box = { left: 80, top: 24, width: width - 100, height: height - 72 };
  const xr = [bins[0].level, bins[bins.length - 1].level];
  const { X, Y } = frame(ctx, box, xr, [0, max * 1.05], { xLabel: 'level', yLabel: 'count', title: 'PAM4 level histogram of channel ' + d.channel });
  ctx.fillStyle = '#0072b2';
  const w = Math.max(1, box.width / bins.length - 1);
  for (const b of bins) ctx.fillRect(X(b.level) - w / 2, Y(b.count), w, Y(0) - Y(b.count));
  document.getElementById('measurement-legend').textContent = 'bars: samples per level bin';
  numbers([['signal to noise', fmtFixed(d.snr_db, 2) + ' dB', 'snr_db', d.snr_db]]);
}

function download(name, type, text) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type }));
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

function measurementCsv(m) {
  const d = m.data;
  if (m.kind === 'eye') {
    const g = d.grid, rows = ['x_ps,y_mv,log10_ber'];
    for (let r = 0; r < g.rows; r++) for (let c = 0; c < g.columns; c++) {
      const v = g.log10_ber[r * g.columns + c];
      if (v === null) continue;
      const x = g.x_min_ps + (c + 0.5) * (g.x_max_ps - g.x_min_ps) / g.columns, y = g.y_min_mv + (r + 0.5) * (g.y_max_mv - g.y_min_mv) / g.rows;
      rows.push(x.toFixed(4) + ',' + y.toFixed(4) + ',' + (v < g.log10_ber_min ? '' : v));
    }
    return rows.join('\n') + '\n';
  }
  if (m.kind === 'pam4') return 'level,count\n' + d.histogram.map(b => b.level + ',' + b.count).join('\n') + '\n';
  return 'x_' + (d.unit || 'ps').toLowerCase() + ',ber\n' + (d.points || []).map(p => Array.isArray(p) ? p.join(',') : (p.x + ',' + p.ber)).join('\n') + '\n';
}

// ---- history (the record) ----
async function loadHistory() {
  const status = document.getElementById('history-status');
  let data;
  try { data = await api('GET', '/api/history?limit=50'); } catch (e) { status.textContent = e.message; return; }
  const runs = document.getElementById('history-runs');
  runs.textContent = '';
  document.getElementById('history').dataset.runs = data.runs.length;
  if (!data.runs.length) { status.textContent = 'the record ' + data.store + ' holds no runs yet'; return; }
  status.textContent = 'the newest ' + data.runs.length + ' runs of ' + data.store;
  const wrap = document.createElement('div');
  wrap.className = 'table-wrap';
  const table = document.createElement('table');
  const head = document.createElement('tr');
  for (const h of ['run', 'command', 'started', 'status', 'instrument', 'holds', '']) { const th = document.createElement('th'); th.textContent = h; head.appendChild(th); }
  table.appendChild(head);
  for (const r of data.runs) {
    const tr = document.createElement('tr');
    tr.dataset.run = r.id;
    const c = r.counts;
    const holds = [[c.ber_samples, 'BER readings'], [c.eyes, 'eyes'], [c.bathtubs, 'bathtubs'], [c.pam4, 'PAM4'], [c.verdicts, 'verdicts']]
      .filter(([n]) => n > 0).map(([n, w]) => n + ' ' + w).join(', ') || 'nothing';
    const inst = r.instrument ? r.instrument.address + ' (' + r.instrument.board_type + ')' : '—';
    for (const v of [r.id, r.command, r.started_at, r.status + (r.exit_code !== null ? ' (' + r.exit_code + ')' : ''), inst, holds]) {
      const td = document.createElement('td'); td.textContent = String(v); tr.appendChild(td);
    }
    const td = document.createElement('td');
    const show = document.createElement('button');
    show.type = 'button'; show.textContent = 'show'; show.dataset.show = r.id;
    show.addEventListener('click', () => showRun(r.id));
    td.appendChild(show);
    for (const f of ['json', 'csv']) {
      const a = document.createElement('a'); a.className = 'export'; a.textContent = f.toUpperCase();
      a.href = '/api/history/' + r.id + '?format=' + f; a.download = 'bertkit-run-' + r.id + '.' + f;
      td.appendChild(a);
    }
    tr.appendChild(td);
    table.appendChild(tr);
  }
  wrap.appendChild(table);
  runs.appendChild(wrap);
}

// A stored run drawn as the live ones: its bathtub (with its fit), else its eye
// opening, else its BER readings.
async function showRun(id) {
  const sec = document.getElementById('measurement');
  const status = document.getElementById('measurement-status');
  sec.hidden = false;
  sec.dataset.kind = 'run';
  sec.dataset.state = 'running';
  status.classList.remove('error');
  document.getElementById('measurement-title').textContent = 'run ' + id + ' of the record';
  try {
    const run = await api('GET', '/api/history/' + id);
    lastMeasurement = { kind: 'run', channel: 'all', instrument: id, data: run };
    status.textContent = run.session.command + ' started ' + run.session.started_at + ', ' + run.session.status;
    if (run.bathtubs.length) {
      const b = run.bathtubs[0], f = b.fits[0];
      drawBathtub({ channel: b.channel, kind: b.kind, unit: b.unit, points: b.points,
                    fit: f ? { rj: f.rj, dj: f.dj, tj_1e_12: f.tj_at_1e_12, ber: 1e-12 } : null });
    } else if (run.ber_samples.length) {
      drawRunTrend(run);
    } else {
      const list = [];
      for (const e of run.eyes) list.push(['eye of channel ' + e.channel, e.opening ? fmtFixed(e.opening.width_ps, 2) + ' ps × ' + fmtFixed(e.opening.height_mv, 2) + ' mV' : 'no opening']);
      numbers(list.length ? list : [['results', 'none stored']]);
      const canvas = document.getElementById('measurement-plot');
      setupCanvas(canvas, 40);
    }
    sec.dataset.state = 'done';
  } catch (e) {
    status.textContent = e.message; status.classList.add('error'); sec.dataset.state = 'failed';
  }
}

function drawRunTrend(run) {
  const canvas = document.getElementById('measurement-plot');
  const { ctx, width, height } = setupCanvas(canvas);
  const byChannel = new Map();
  for (const s of run.ber_samples) {
    if (!s.locked || !(s.ber > 0)) continue;
    if (!byChannel.has(s.channel)) byChannel.set(s.channel, []);
    byChannel.get(s.channel).push(s);
  }
  const all = [...byChannel.values()].flat();
  const legend = document.getElementById('measurement-legend');
  if (!all.length) { legend.textContent = 'no BER above zero was stored'; numbers([['BER readings', String(run.ber_samples.length)]]); return; }
  const t1 = Math.max(...all.map(s => s.elapsed_s)), lo = Math.min(...all.map(s => s.ber)), hi = Math.max(...all.map(s => s.ber));
  const yr = [Math.pow(10, Math.floor(Math.log10(lo) - 0.15)), Math.pow(10, Math.ceil(Math.log10(hi) + 0.15))];
  const box = { left: 72, top: 24, width: width - 100, height: height - 72 };
  const { X, Y } = frame(ctx, box, [0, Math.max(t1, 1e-3)], yr, { logY: true, xLabel: 'seconds', yLabel: 'BER', title: 'stored BER readings' });
  let k = 0;
  legend.textContent = '';
  for (const [channel, pts] of byChannel) {
    const colour = LINE_COLOURS[k % LINE_COLOURS.length];
    ctx.save(); ctx.strokeStyle = colour; ctx.lineWidth = 2; ctx.setLineDash(DASHES[k % DASHES.length]); ctx.beginPath();
    pts.forEach((p, i) => { if (i === 0) ctx.moveTo(X(p.elapsed_s), Y(p.ber)); else ctx.lineTo(X(p.elapsed_s), Y(p.ber)); });
    ctx.stroke(); ctx.restore();
    const item = document.createElement('span'); item.textContent = '— ch ' + channel; item.style.color = colour; legend.appendChild(item);
    k++;
  }
  numbers([['BER readings', String(run.ber_samples.length), 'ber_samples', run.ber_samples.length]]);
}

// ---- start ----
function connectStream() {
  const stream = document.getElementById('stream');
  const es = new EventSource('/api/events');
  es.addEventListener('open', () => { stream.textContent = 'live: updates as the instruments are read'; stream.dataset.state = 'live'; });
  es.addEventListener('error', () => { stream.textContent = 'the panel does not answer; reconnecting …'; stream.dataset.state = 'lost'; });
  es.addEventListener('instrument', ev => {
    try { update(JSON.parse(ev.data)); } catch (e) { console.error(e); }
  });
}

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('apply-limit').addEventListener('click', async () => {
    const limit = parseNumber(document.getElementById('limit').value), cl = parseNumber(document.getElementById('confidence').value);
    const stream = document.getElementById('stream');
    if (!(limit > 0 && limit <= 1) || !(cl >= 0.5 && cl < 1)) { stream.textContent = 'a limit is a BER from 1e-18 to 1, a confidence from 0.5 to 0.999999'; return; }
    try {
      for (const id of cards.keys()) await api('POST', '/api/instruments/' + id + '/limit', { limit_ber: limit, confidence: cl });
    } catch (e) { stream.textContent = e.message; }
  });
  document.getElementById('close-measurement').addEventListener('click', () => { document.getElementById('measurement').hidden = true; });
  document.getElementById('export-measurement-json').addEventListener('click', () => {
    if (lastMeasurement) download('bertkit-' + lastMeasurement.kind + '-ch' + lastMeasurement.channel + '.json', 'application/json', JSON.stringify(lastMeasurement.data, null, 1));
  });
  document.getElementById('export-measurement-csv').addEventListener('click', () => {
    if (lastMeasurement) download('bertkit-' + lastMeasurement.kind + '-ch' + lastMeasurement.channel + '.csv', 'text/csv', measurementCsv(lastMeasurement));
  });
  window.addEventListener('resize', () => { for (const c of cards.values()) drawTrend(c); });
  api('GET', '/api/instruments').then(d => {
    for (const s of d.instruments) update(s);
    const first = d.instruments[0];
    if (first) { document.getElementById('limit').value = first.limit_ber; document.getElementById('confidence').value = first.confidence; }
  }).catch(e => { document.getElementById('stream').textContent = e.message; });
  connectStream();
  loadHistory();
  document.getElementById('refresh-history').addEventListener('click', loadHistory);
});
