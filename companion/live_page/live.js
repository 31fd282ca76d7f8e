// The line's live page: the line as the server pushes it on /events (its first event is the
// line as it is), shared by the browser's tabs through one worker where the browser has them.
// Every text from the record is set as text (textContent), never as markup. Ages count from the
// server's own times: the age it read, and the time since this page received it.
'use strict';

const SILENT_AFTER_S = 30;        // a station sends its state every 10 s
const WAITING_TOO_LONG_S = 3600;  // an unsent unit older than this stands out

let line = null;
let receivedAt = 0;
// The stations found silent, with the state they were last heard in: a station stays silent
// until it is heard again, so that the page never flaps around the line between the two.
const silentSince = new Map();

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

// Seconds since the server last heard the station, by the server's clock and this page's.
function heardAge(station, sinceReceived) {
  return (line.now_ms - station.heard_ms) / 1000 + sinceReceived;
}

function isSilent(station, sinceReceived) {
  if (silentSince.get(station.station) === station.heard_ms)
    return true;
  silentSince.delete(station.station);
  if (heardAge(station, sinceReceived) <= SILENT_AFTER_S)
    return false;
  silentSince.set(station.station, station.heard_ms);
  return true;
}

function stepText(station) {
  return station.step === 0 ? 'waiting for step 1 of ' + station.steps :
                              'step ' + station.step + ' of ' + station.steps;
}

// What the station was doing when it was last heard.
function lastWord(station) {
  return station.state === 'running' ? stepText(station) : station.state;
}

// The tile's state, and the class that colours it.
function stateOf(station, sinceReceived) {
  if (station.gone) {
    return {shown: 'gone', kind: 'gone', last: 'its tool has closed its connection to the line'};
  }
  if (isSilent(station, sinceReceived)) {
    return {
      shown: 'silent',
      kind: 'silent',
      last: 'not heard for ' + SILENT_AFTER_S + ' s or more'
    };
  }
  const kind = station.state.replace(' ', '-');
  if (station.state === 'running')
    return {shown: 'running, ' + stepText(station), kind};
  if (station.state === 'line lost') {
    return {shown: 'line lost', kind, last: 'the serial cable or adapter has gone'};
  }
  return {shown: station.state, kind};
}

function tile(station, sinceReceived) {
  const state = stateOf(station, sinceReceived);
  const heardOnly = state.kind === 'gone' || state.kind === 'silent';
  const shown = element('div', 'tile state-' + state.kind);
  shown.dataset.station = station.station;
  shown.append(element('h3', null, station.station), element('div', 'state', state.shown));
  if (state.last)
    shown.append(element('div', 'note', state.last));
  if (heardOnly) {
    shown.append(
        element('div', 'line', 'last heard ' + station.heard_at + ', ' + lastWord(station)));
  }
  if (station.state === 'FAIL' && station.failure) {
    shown.append(element('div', 'failure', station.failure));
  }
  if (station.sn || station.mac || station.running_ms !== null) {
    const unit = [station.sn, station.mac].filter(Boolean).join('  ') || 'unit not armed';
    const running = station.running_ms === null || heardOnly ?
        '' :
        '  ' + clock(station.running_ms / 1000 + sinceReceived);
    shown.append(element('div', 'unit', unit + running));
    if (station.state === 'FAIL' && station.running_ms !== null && !heardOnly) {
      shown.append(element('div', 'line', 'the unit goes on: ' + stepText(station)));
    }
  }
  // The station's tallies are its day's: a station with no verdict yet today has none today.
  const today = station.day === line.today;
  shown.append(element('div', 'line', 'today PASS ' + (today ? station.passed : 0) +
    ', FAIL ' + (today ? station.failed : 0) + ', first pass ' + percent(station.first_pass)));
  if (station.waiting > 0) {
    const waiting = station.waiting_s === null ? 0 : station.waiting_s + sinceReceived;
    const note = element(
        'div', waiting > WAITING_TOO_LONG_S ? 'behind-note' : 'line',
        station.waiting + ' units not yet sent, since ' + station.waiting_since);
    shown.append(note);
    if (waiting > WAITING_TOO_LONG_S) shown.classList.add('behind');
  }
  if (station.trouble) shown.append(element('div', 'trouble', station.trouble));
  if (!heardOnly) {
    shown.append(element(
        'div', 'line',
        'heard ' + ago(heardAge(station, sinceReceived)) + ', tool ' + station.version));
  }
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
  const sinceReceived = (Date.now() - receivedAt) / 1000;
  document.getElementById('clock').textContent =
      'as of ' + line.as_of + ', ' + line.today + ', times in ' + line.zone;
  showFigures(line.line);
  document.getElementById('stations')
      .replaceChildren(...line.stations.map((s) => tile(s, sinceReceived)));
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

function hear(word) {
  if (word.kind === 'line')
    take(word.json);
  else if (word.kind === 'away') {
    connected(false, 'the line\'s database is away: ' + JSON.parse(word.json).reason);
  } else
    connected(false, 'the page server is away');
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
  if (window.SharedWorker) {
    const worker = new SharedWorker('/live-worker.js');
    worker.port.onmessage = (message) => hear(message.data);
    worker.port.start();
    addEventListener('pagehide', () => worker.port.postMessage('closed'));
    return;
  }
  const events = new EventSource('/events');
  events.addEventListener('line', (event) => hear({kind: 'line', json: event.data}));
  events.addEventListener('away', (event) => hear({kind: 'away', json: event.data}));
  events.onerror = () => hear({kind: 'down'});
}

document.getElementById('find').addEventListener('submit', find);
follow();
setInterval(render, 1000);
