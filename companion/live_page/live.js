// The line's live page: the line's data from /line, then each change pushed on /events. Every
// text from the record is set as text (textContent), never as markup.
'use strict';

const SILENT_AFTER_S = 30;        // a station sends its state every 10 s
const WAITING_TOO_LONG_S = 3600;  // an unsent unit older than this stands out

let line = null;
let receivedAt = 0;

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, '0');
  return Math.floor(s / 3600) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
}

function percent(value) {
  return value === null || value === undefined ? '-' : value.toFixed(1) + '%';
}

function ago(seconds) {
  return seconds < 60 ? Math.floor(seconds) + ' s ago' : clock(seconds) + ' ago';
}

function figure(label, value) {
  const shown = element('div', 'figure', label);
  shown.prepend(element('b', null, value));
  return shown;
}

function showFigures(today) {
  const top = element('div', 'figure top', 'top failures: ');
  top.append(today.top_failures.length === 0 ? 'none'
    : today.top_failures.map((f) => f.message + ' (' + f.units + ')').join('; '));
  document.getElementById('figures').replaceChildren(
    figure('units today', String(today.units)),
    figure('PASS', String(today.passed)),
    figure('FAIL', String(today.failed)),
    figure('first pass', percent(today.first_pass)),
    figure('final yield', percent(today.final_yield)),
    top);
}

function stateText(station, silent) {
  if (silent) return 'silent';
  if (station.state === 'running') return 'running, step ' + station.step + ' of ' + station.steps;
  return station.state;
}

function tile(station, age) {
  const heard = station.heard_s + age;
  const silent = heard > SILENT_AFTER_S;
  const shown = element('div', 'tile state-' + (silent ? 'silent' : station.state.replace(' ', '-')));
  shown.dataset.station = station.station;
  shown.append(element('h3', null, station.station), element('div', 'state', stateText(station, silent)));
  if (station.sn || station.mac || station.running_s !== null) {
    const unit = [station.sn, station.mac].filter(Boolean).join('  ') || 'unit not armed';
    const running = station.running_s === null ? '' : '  ' + clock(station.running_s + age);
    shown.append(element('div', 'unit', unit + running));
  }
  // The station's tallies are its day's: a station with no verdict yet today has none today.
  const today = station.day === line.today;
  shown.append(element('div', 'line', 'today PASS ' + (today ? station.passed : 0) +
    ', FAIL ' + (today ? station.failed : 0) + ', first pass ' + percent(station.first_pass)));
  if (station.waiting > 0) {
    const waiting = station.waiting_s === null ? 0 : station.waiting_s + age;
    const note = element('div', waiting > WAITING_TOO_LONG_S ? 'behind-note' : 'line',
      station.waiting + ' units not yet sent, since ' + station.waiting_since + ' UTC');
    shown.append(note);
    if (waiting > WAITING_TOO_LONG_S) shown.classList.add('behind');
  }
  if (station.trouble) shown.append(element('div', 'trouble', station.trouble));
  shown.append(element('div', 'line', 'heard ' + ago(heard) + ', tool ' + station.version));
  return shown;
}

function row(cells, tag) {
  const made = element('tr');
  for (const cell of cells) {
    made.append(cell instanceof Node ? cell : element(tag || 'td', null, cell));
  }
  return made;
}

function transcriptLink(id) {
  const cell = element('td');
  const link = element('a', null, 'transcript');
  link.href = '/transcript?id=' + encodeURIComponent(id);
  link.target = '_blank';
  link.rel = 'noopener';
  cell.append(link);
  return cell;
}

function showFailures(failures) {
  const rows = [row(['started', 'station', 'SN', 'MAC', 'messages', ''], 'th')];
  for (const failure of failures) {
    const errors = element('td', 'errors', failure.errors);
    rows.push(row([failure.started, failure.station, failure.sn, failure.mac, errors,
      transcriptLink(failure.id)]));
  }
  document.getElementById('failures').replaceChildren(...rows);
}

function render() {
  if (!line) return;
  const age = (Date.now() - receivedAt) / 1000;
  showFigures(line.line);
  document.getElementById('stations').replaceChildren(...line.stations.map((s) => tile(s, age)));
  showFailures(line.failures);
}

function connected(ok, why) {
  const shown = document.getElementById('connection');
  shown.textContent = ok ? 'live' : why;
  shown.className = ok ? '' : 'away';
}

function take(json) {
  line = JSON.parse(json);
  receivedAt = Date.now();
  connected(true);
  render();
}

async function find(event) {
  event.preventDefault();
  const query = document.getElementById('query').value.trim();
  const note = document.getElementById('found-note');
  const table = document.getElementById('found');
  if (!query) return;
  const answer = await fetch('/find?q=' + encodeURIComponent(query));
  if (!answer.ok) {
    note.textContent = (await answer.text()).trim();
    table.hidden = true;
    return;
  }
  const units = await answer.json();
  note.textContent = units.length + (units.length === 1 ? ' unit' : ' units');
  const rows = [row(['started', 'station', 'MAC', 'SN', 'verdict', 'ended by', ''], 'th')];
  for (const unit of units) {
    rows.push(row([unit.started, unit.station, unit.mac, unit.sn, unit.verdict, unit.ended_by,
      transcriptLink(unit.id)]));
  }
  table.replaceChildren(...rows);
  table.hidden = false;
}

function follow() {
  const events = new EventSource('/events');
  events.addEventListener('line', (event) => take(event.data));
  events.addEventListener('away', (event) => {
    connected(false, "the line's database is away: " + JSON.parse(event.data).reason);
  });
  events.onerror = () => connected(false, 'the page server is away');
}

document.getElementById('find').addEventListener('submit', find);
fetch('/line').then((answer) => (answer.ok ? answer.text() : null))
  .then((json) => { if (json) take(json); })
  .catch(() => connected(false, 'the page server is away'));
follow();
setInterval(render, 1000);
