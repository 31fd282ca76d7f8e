// The line's live page: the line as the server pushes it on /events (its first event is the
// line as it is), shared by the browser's tabs through one worker where the browser has them.
// Every text from the record is set as text (textContent), never as markup. Ages count from the
// server's own times: the age it read, and the time since this page received it. (One file past
// 600 lines: the tiles, the bar, the charts, the find box, a station's day and the wall screen
// all draw from the one line the server sent, and the page loads no module of its own.)
'use strict';

// The rules, their limits and the words of the tiles' states are the server's, sent with the
// line (line.rules): the page keeps none of its own.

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

function counted(count, one, many) {
  return count + ' ' + (count === 1 ? one : many);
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
    figure('no verdict', String(today.no_verdict)),
    figure('first pass', percent(today.first_pass)),
    figure('final yield', percent(today.final_yield)),
    top);
}

// Seconds by the server's clock since `ms` (its milliseconds since the epoch): the server's
// time when it read the line, and the time since this page received it.
function secondsSince(ms, sinceReceived) { return (line.now_ms - ms) / 1000 + sinceReceived; }

function isSilent(station, sinceReceived) {
  if (silentSince.get(station.station) === station.heard_ms)
    return true;
  silentSince.delete(station.station);
  if (secondsSince(station.heard_ms, sinceReceived) <= line.rules.silent_after_s)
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

// The note beneath a tile's state, as the rule that the state says (or the state itself) has it.
// A state the station wrote itself never takes the words of being out of touch, which only the
// server tells.
function noteOf(state, byTheServer) {
  const rule = line.rules.rules.find(
      (r) => r.shown_as === state && (byTheServer || !r.out_of_touch));
  if (rule) return rule.note;
  return Object.prototype.hasOwnProperty.call(line.rules.states, state) ? line.rules.states[state]
                                                                      : '';
}

// The tile's state, and the class that colours it.
function stateOf(station, sinceReceived) {
  if (station.gone)
    return {shown: 'gone', kind: 'gone', last: noteOf('gone', true)};
  if (station.heard_ms === null) {
    return {shown: station.state, kind: station.state.replace(' ', '-'),
            last: noteOf(station.state, true) + (station.added ? ' (' + station.added + ')' : '')};
  }
  if (isSilent(station, sinceReceived))
    return {shown: 'silent', kind: 'silent', last: noteOf('silent', true)};
  const kind = station.state.replace(' ', '-');
  if (station.state === 'running')
    return {shown: 'running, ' + stepText(station), kind};
  return {shown: station.state, kind, last: noteOf(station.state, false)};
}

function isBehind(station, sinceReceived) {
  return station.waiting > 0 && station.waiting_since_ms !== null &&
      secondsSince(station.waiting_since_ms, sinceReceived) > line.rules.waiting_longer_s;
}

function needsText(needs) {
  return needs.map((need) => need.text).join('; ');
}

// What a tile's state says already (gone, silent, line lost), its tile does not say again.
function saidByTheState(need) {
  return line.rules.rules.some((rule) => rule.rule === need.rule && rule.shown_as !== '');
}

// A tile: what it shows but its clocks, which tick() keeps counting (its elements of class
// "clock", counting from data-since, and "ago").
function tile(station, state, behind) {
  const heardOnly = state.kind === 'gone' || state.kind === 'silent';
  const neverHeard = station.heard_ms === null;
  const needs = station.needs.length > 0;
  const shown = element(
      'div', 'tile state-' + state.kind + (behind ? ' behind' : '') + (needs ? ' needs' : ''));
  shown.dataset.station = station.station;
  shown.tabIndex = 0;
  shown.title = 'the station\'s day';
  shown.addEventListener('click', () => showStationDay(station.station));
  shown.addEventListener('keydown', (event) => {
    if (event.key === 'Enter')
      showStationDay(station.station);
  });
  shown.append(element('h3', null, station.shown), element('div', 'state', state.shown));
  const unsaid = station.needs.filter((need) => !saidByTheState(need));
  if (unsaid.length > 0)
    shown.append(element('div', 'needs', needsText(unsaid)));
  if (state.last)
    shown.append(element('div', 'note', state.last));
  if (heardOnly) {
    shown.append(
        element('div', 'line', 'last heard ' + station.heard_at + ', ' + lastWord(station)));
  }
  if (station.state === 'FAIL' && station.failure) {
    shown.append(element('div', 'failure', station.failure));
  }
  if (station.sn || station.mac || station.unit_started_ms !== null) {
    const unit = element(
        'div', 'unit', [station.sn, station.mac].filter(Boolean).join('  ') || 'unit not armed');
    if (station.unit_started_ms !== null && !heardOnly) {
      const running = element('span', 'clock');
      running.dataset.since = station.unit_started_ms;
      unit.append('  ', running);
    }
    shown.append(unit);
    if (station.state === 'FAIL' && station.unit_started_ms !== null && !heardOnly) {
      shown.append(element('div', 'line', 'the unit goes on: ' + stepText(station)));
    }
  }
  // The station's tallies are its day's: a station with no verdict yet today has none today.
  const today = station.day === line.today;
  shown.append(element('div', 'line', 'today PASS ' + (today ? station.passed : 0) +
    ', FAIL ' + (today ? station.failed : 0) +
    (station.no_verdict > 0 ? ', no verdict ' + station.no_verdict : '') +
    ', first pass ' + percent(station.first_pass)));
  if (station.waiting > 0) {
    shown.append(element(
        'div', behind ? 'behind-note' : 'line',
        counted(station.waiting, 'unit', 'units') + ' not yet sent, since ' +
            station.waiting_since));
  }
  if (station.trouble) shown.append(element('div', 'trouble', station.trouble));
  if (!heardOnly && !neverHeard) {
    const heard = element('div', 'line heard', 'heard ');
    const ago = element('span', 'ago');
    ago.dataset.since = station.heard_ms;
    heard.append(ago, ', tool ' + station.version);
    shown.append(heard);
  }
  return shown;
}

// The tiles as they should be now; a tile is made anew only when what it shows has changed, so
// that a browser draws only the stations that changed.
const shownTiles = new Map();  // station -> { key, element }

function showStations(sinceReceived) {
  const container = document.getElementById('stations');
  const names = line.stations.map((s) => s.station);
  const sameStations = names.length === shownTiles.size &&
      names.every(
          (name, i) => container.children[i] && container.children[i].dataset.station === name);
  const made = new Map();
  for (const station of line.stations) {
    const state = stateOf(station, sinceReceived);
    const behind = isBehind(station, sinceReceived);
    const key = JSON.stringify([station, state, behind, line.today]);
    const shown = shownTiles.get(station.station);
    if (shown && shown.key === key) {
      made.set(station.station, shown);
      continue;
    }
    const fresh = {key, element: tile(station, state, behind)};
    if (sameStations)
      shown.element.replaceWith(fresh.element);
    made.set(station.station, fresh);
  }
  if (!sameStations) {
    container.replaceChildren(...names.map((name) => made.get(name).element));
  }
  shownTiles.clear();
  for (const [name, shown] of made)
    shownTiles.set(name, shown);
}

// Every clock on the page counts on.
function tick(sinceReceived) {
  for (const running of document.querySelectorAll('#stations .clock')) {
    const text = clock(secondsSince(Number(running.dataset.since), sinceReceived));
    if (running.textContent !== text)
      running.textContent = text;
  }
  for (const heard of document.querySelectorAll('#stations .ago')) {
    const text = ago(secondsSince(Number(heard.dataset.since), sinceReceived));
    if (heard.textContent !== text)
      heard.textContent = text;
  }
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

let failuresShown = '';

function showFailures(failures) {
  const key = JSON.stringify(failures);
  if (key === failuresShown)
    return;
  failuresShown = key;
  const rows = [row(['started', 'station', 'port', 'SN', 'MAC', 'messages', ''], 'th')];
  for (const failure of failures) {
    const errors = element('td', 'errors', failure.errors);
    rows.push(row([failure.started, failure.shown, failure.port, failure.sn, failure.mac,
      errors, transcriptLink(failure.id)]));
  }
  document.getElementById('failures').replaceChildren(...rows);
}

// The stations that need the engineer, as the server found them (in the order it sends them:
// those first), each with its reasons.
let attentionShown = '';
function showAttention(stations) {
  const needing = stations.filter((station) => station.needs.length > 0);
  const key = JSON.stringify(needing.map((station) => [station.station, station.needs]));
  if (key === attentionShown)
    return;
  attentionShown = key;
  const bar = document.getElementById('attention');
  bar.hidden = needing.length === 0;
  const items = needing.map((station) => element('li', null, station.shown + ': ' +
    needsText(station.needs)));
  const list = element('ul');
  list.append(...items);
  bar.replaceChildren(element('h2', null, needing.length +
    (needing.length === 1 ? ' station needs you' : ' stations need you')), list);
}

// The day hour by hour, drawn anew only when the server's figures changed: units per hour and
// first-pass yield per hour, the day before faint behind the day, and the day's failed units by
// their first message with the share they add up to. The charts draw texts on a canvas, and
// their tooltips as text (richText), never as markup.
const HOURS = Array.from({length: 24}, (unused, hour) => String(hour).padStart(2, '0'));
const TODAY_COLOUR = '#2e6da4';
const DAY_BEFORE_COLOUR = '#c8c8c8';
const charts = new Map();
let trendShown = '';

function chart(id) {
  if (!charts.has(id))
    charts.set(id, echarts.init(document.getElementById(id)));
  return charts.get(id);
}

function chartFrame(title) {
  return {
    animation: false,
    title: {text: title, textStyle: {fontSize: 14}},
    tooltip: {trigger: 'axis', renderMode: 'richText'},
    grid: {left: 44, right: 44, top: 40, bottom: 28},
  };
}

function hourChart(id, title, kind, day, dayBefore, percentScale) {
  const series = (name, data, colour) => ({
    name,
    type: kind,
    data,
    itemStyle: {color: colour},
    lineStyle: {color: colour},
    connectNulls: false
  });
  chart(id).setOption(
      Object.assign(chartFrame(title), {
        legend: {right: 8, top: 4},
        xAxis: {type: 'category', data: HOURS},
        yAxis: percentScale ?
            {type: 'value', min: 0, max: 100, axisLabel: {formatter: '{value}%'}} :
            {type: 'value', minInterval: 1},
        series: [
          series('the day before', dayBefore, DAY_BEFORE_COLOUR), series('today', day, TODAY_COLOUR)
        ],
      }),
      true);
}

function rounded(values) {
  return values.map((value) => value === null ? null : Math.round(value * 10) / 10);
}

function paretoChart(pareto) {
  const total = pareto.reduce((sum, failed) => sum + failed.units, 0);
  let summed = 0;
  const share = pareto.map((failed) => {
    summed += failed.units;
    return Math.round(1000 * summed / total) / 10;
  });
  const names = pareto.map(
      (failed) =>
          failed.message === null ? 'all other messages' : (failed.message || '(no message)'));
  chart('pareto-chart')
      .setOption(
          Object.assign(
              chartFrame(total ? 'failed units today by first message' : 'no failed unit today'), {
                xAxis: {
                  type: 'category',
                  data: names,
                  axisLabel:
                      {interval: 0, rotate: 20, width: 110, overflow: 'truncate', fontSize: 10}
                },
                yAxis: [
                  {type: 'value', minInterval: 1},
                  {type: 'value', min: 0, max: 100, axisLabel: {formatter: '{value}%'}}
                ],
                grid: {left: 44, right: 44, top: 40, bottom: 70},
                series: [
                  {
                    name: 'failed units',
                    type: 'bar',
                    data: pareto.map((failed) => failed.units),
                    itemStyle: {color: '#c9302c'}
                  },
                  {
                    name: 'share so far',
                    type: 'line',
                    yAxisIndex: 1,
                    data: share,
                    itemStyle: {color: '#555'}
                  },
                ],
              }),
          true);
}

function showTrend(trend) {
  const key = JSON.stringify(trend);
  // A wall screen shows no trend: its charts are drawn once the full page is back.
  if (key === trendShown || typeof echarts === 'undefined' ||
      document.body.classList.contains('wall'))
    return;
  trendShown = key;
  hourChart(
      'units-chart', 'units per hour', 'bar', trend.today.units, trend.day_before.units, false);
  hourChart(
      'first-pass-chart', 'first pass per hour', 'line', rounded(trend.today.first_pass),
      rounded(trend.day_before.first_pass), true);
  paretoChart(trend.pareto);
}

function resizeCharts() {
  for (const drawn of charts.values())
    drawn.resize();
}

// A station's day, opened from its tile: its units of the day, each with its transcript, read
// again as units arrive while it is open.
let dayShown = null;

// What the page server answered, or why it did not: a server that cannot be reached is said
// where the answer would have been.
async function ask(path) {
  try {
    const answer = await fetch(path);
    return answer.ok ? {json: await answer.json()} : {problem: (await answer.text()).trim()};
  } catch (e) {
    return {problem: 'the page server cannot be reached (' + e.message + ')'};
  }
}

function timeTaken(seconds) {
  return seconds === null ? '-' : clock(seconds);
}

// "7 units, 2 PASS, 3 FAIL, 2 no verdict"
function verdictsOf(units) {
  const count = (verdict) => units.filter((unit) => unit.verdict === verdict).length;
  const without = units.length - count('PASS') - count('FAIL');
  return counted(units.length, 'unit', 'units') + ', ' + count('PASS') + ' PASS, ' +
      count('FAIL') + ' FAIL' + (without > 0 ? ', ' + without + ' no verdict' : '');
}

async function showStationDay(name) {
  dayShown = name;
  const answer = await ask('/station?name=' + encodeURIComponent(name));
  const heading = document.getElementById('station-day-heading');
  const table = document.getElementById('station-day-units');
  const changes = document.getElementById('station-day-changes');
  if (dayShown !== name)
    return;
  if (answer.problem !== undefined) {
    heading.textContent = name + ': ' + answer.problem;
    table.replaceChildren();
    changes.replaceChildren();
  } else {
    const day = answer.json;
    heading.textContent = day.shown + ' today: ' + (day.more ? 'the latest ' : '') +
        verdictsOf(day.units);
    const rows =
        [row(['started', 'port', 'SN', 'MAC', 'verdict', 'time taken', 'ended by', ''], 'th')];
    for (const unit of day.units) {
      rows.push(row([
        unit.started, unit.port, unit.sn, unit.mac, unit.verdict, timeTaken(unit.seconds),
        unit.ended_by, transcriptLink(unit.id)
      ]));
    }
    table.replaceChildren(...rows);
    const changed = [row(['at', 'state', 'step', 'SN', 'failure'], 'th')];
    for (const change of day.changes) {
      changed.push(row([change.at, change.state, String(change.step), change.sn, change.failure]));
    }
    changes.replaceChildren(...changed);
  }
  const dialog = document.getElementById('station-day');
  if (!dialog.open)
    dialog.showModal();
}

function closeStationDay() {
  dayShown = null;
  document.getElementById('station-day').close();
}

// The open alerts (a station that needs the engineer, for the reasons listed, since the server
// first raised it; or the line that cannot be read), listed; on the wall screen a new one plays
// a short tone (once the page has been clicked: browsers allow sound only then) and shows a
// notification where the browser allows it, at most once every CALL_PACE_MS for all that came
// meanwhile. The server raises an alert only once its reason has held for a while, so the page
// calls for no blink. The alerts open when the page opens are not new.
const CALL_PACE_MS = 5000;
let alertsShown = null;
let alertsKnown = new Set();
let sound = null;
let lastCall = 0;
let callsWaiting = [];

function alertWho(alert) { return alert.station === '' ? 'the line' : alert.shown; }

function tone() {
  const oscillator = sound.createOscillator();
  const gain = sound.createGain();
  oscillator.frequency.value = 880;
  gain.gain.value = 0.2;
  oscillator.connect(gain).connect(sound.destination);
  oscillator.start();
  oscillator.stop(sound.currentTime + 0.3);
}

function callTheEngineer(fresh) {
  callsWaiting.push(...fresh);
  const wait = lastCall + CALL_PACE_MS - Date.now();
  if (wait > 0) {
    if (callsWaiting.length === fresh.length)
      setTimeout(() => callTheEngineer([]), wait);
    return;
  }
  if (callsWaiting.length === 0)
    return;
  lastCall = Date.now();
  const list = document.getElementById('alerts');
  list.dataset.called = Number(list.dataset.called || 0) + 1;
  if (sound)
    tone();
  if (window.Notification && Notification.permission === 'granted') {
    for (const alert of callsWaiting) {
      const title = alert.station === '' ? 'The line cannot be read' : alert.shown + ' needs you';
      new Notification(title, {body: alert.text, tag: alert.id});
    }
  }
  callsWaiting = [];
}

function showAlerts(alerts) {
  const key = JSON.stringify(alerts);
  if (key === alertsShown)
    return;
  const opening = alertsShown === null;
  alertsShown = key;
  const fresh = alerts.filter((alert) => !alertsKnown.has(alert.id));
  alertsKnown = new Set(alerts.map((alert) => alert.id));
  const list = document.getElementById('alerts');
  list.hidden = alerts.length === 0;
  list.querySelector('summary').textContent =
      alerts.length + (alerts.length === 1 ? ' open alert' : ' open alerts');
  const rows = [row(['since', 'station', 'reasons'], 'th')];
  for (const alert of alerts)
    rows.push(row([alert.since, alertWho(alert), alert.text]));
  document.getElementById('alerts-table').replaceChildren(...rows);
  if (!opening && fresh.length > 0 && document.body.classList.contains('wall'))
    callTheEngineer(fresh);
}

let figuresShown = '';
let renderedAt = 0;

// Whether what is shown is the line as last read, not as it is now: then the board is greyed
// and its clocks stand at the time of the data.
let stale = true;

function render() {
  // A word from a server before this page's version has no rules: the next word will.
  if (!line || !line.rules) return;
  renderedAt = Date.now();
  const sinceReceived = stale ? 0 : (Date.now() - receivedAt) / 1000;
  const asOf = 'as of ' + line.as_of + ', ' + line.today + ', times in ' + line.zone;
  const clockShown = document.getElementById('clock');
  if (clockShown.textContent !== asOf)
    clockShown.textContent = asOf;
  const figures = JSON.stringify(line.line);
  if (figures !== figuresShown) {
    figuresShown = figures;
    showFigures(line.line);
    if (dayShown !== null)
      showStationDay(dayShown);
  }
  showAttention(line.stations);
  showAlerts(line.alerts);
  showStations(sinceReceived);
  fitWall();
  tick(sinceReceived);
  showFailures(line.failures);
  showTrend(line.trend);
}

function connected(ok, why) {
  stale = !ok;
  document.body.classList.toggle('stale', stale);
  const shown = document.getElementById('connection');
  shown.textContent = ok ? 'live' : why;
  shown.className = ok ? '' : 'away';
}

function take(taken) {
  line = taken;
  receivedAt = Date.now();
  render();
  const left = document.getElementById('left-out');
  left.hidden = !line.states_left_out;
  left.textContent = line.states_left_out ?
      line.states_left_out + ' station states left out: they hold what the page cannot show ' +
          '(init of the line names them)' :
      '';
  // The day's figures, failures and charts are those last read while this is said.
  const day = document.getElementById('day-problem');
  day.hidden = !line.day_problem;
  day.textContent = line.day_problem ? line.day_problem + '; the figures below are as last read' : '';
}

// The server's word: the line as it is now, or that the line's database is away, with the line
// as last read, which is shown as such.
function hear(word) {
  if (word.kind === 'line') {
    connected(true);
    take(JSON.parse(word.json));
  } else if (word.kind === 'away') {
    const away = JSON.parse(word.json);
    connected(
        false,
        'not live: the line\'s database is away since ' + away.since + ': ' + away.reason +
            (away.line ? ' (showing the line as of ' + away.line.as_of + ', ' +
                             away.line.today + ')' : ''));
    if (away.line) {
      away.line.alerts = away.alerts;
      take(away.line);
    } else {
      showAlerts(away.alerts);
    }
  } else {
    connected(
        false,
        'not live: the page server is away' +
            (line ? ' (showing the line as of ' + line.as_of + ', ' + line.today + ')' : ''));
    render();
  }
}

async function find(event) {
  event.preventDefault();
  const query = document.getElementById('query').value.trim();
  const note = document.getElementById('found-note');
  const table = document.getElementById('found');
  if (!query) return;
  const answer = await ask('/find?q=' + encodeURIComponent(query));
  if (answer.problem !== undefined) {
    note.textContent = answer.problem;
    table.hidden = true;
    return;
  }
  const found = answer.json;
  const units = found.units;
  note.textContent = counted(found.total, 'unit', 'units') +
    (found.total > units.length ? ', the ' + units.length + ' that arrived last shown' : '');
  const rows = [row(['arrived', 'started', 'station', 'port', 'MAC', 'SN', 'verdict',
    'ended by', ''], 'th')];
  for (const unit of units) {
    rows.push(row([unit.arrived, unit.started, unit.shown, unit.port, unit.mac, unit.sn,
      unit.verdict, unit.ended_by, transcriptLink(unit.id)]));
  }
  table.replaceChildren(...rows);
  table.hidden = false;
}

// The server's first word is in the page itself, so that a browser that takes one picture of it
// (headless, --screenshot or --dump-dom) shows the line without waiting for the stream.
function hearFirstWord() {
  const first = document.getElementById('first-word');
  if (first)
    hear({kind: first.dataset.kind, json: first.textContent});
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

// On the wall screen every tile is on the screen at once, as large as the screen and the number
// of stations let it be: the columns that give the largest text, the tiles as high as the rows
// leave them, their text in proportion (the tiles' styles count in em).
const WALL_MOST_COLUMNS = 10;
const WALL_GAP_PX = 6;
const WALL_LINES = 13;            // a tile's lines of text, as high as the tile must hold them
const WALL_CHARACTERS = 18;       // and as wide as its narrowest line must hold
const WALL_FONT_PX = [11, 32];    // the smallest and largest text
let wallFitted = '';

function fitWall() {
  const tiles = document.getElementById('stations');
  const on = document.body.classList.contains('wall');
  const width = tiles.clientWidth;
  const height = innerHeight - tiles.getBoundingClientRect().top - 8;
  const key = [on, tiles.children.length, width, height].join();
  if (key === wallFitted)
    return;
  wallFitted = key;
  if (!on) {
    for (const property of ['--wall-columns', '--wall-tile-height', '--wall-font'])
      tiles.style.removeProperty(property);
    return;
  }
  const count = Math.max(1, tiles.children.length);
  let best = {font: 0, columns: 1, tileHeight: height};
  for (let columns = 1; columns <= Math.min(WALL_MOST_COLUMNS, count); ++columns) {
    const rows = Math.ceil(count / columns);
    const tileWidth = (width - (columns - 1) * WALL_GAP_PX) / columns;
    const tileHeight = (height - (rows - 1) * WALL_GAP_PX) / rows;
    const font = Math.min(tileWidth / WALL_CHARACTERS, tileHeight / WALL_LINES);
    if (font > best.font)
      best = {font, columns, tileHeight};
  }
  const font = Math.min(Math.max(best.font, WALL_FONT_PX[0]), WALL_FONT_PX[1]);
  tiles.style.setProperty('--wall-columns', String(best.columns));
  tiles.style.setProperty('--wall-tile-height', Math.floor(best.tileHeight) + 'px');
  tiles.style.setProperty('--wall-font', font.toFixed(1) + 'px');
}

// The wall screen: asked for in the address (?wall=1, ?wall=0) or with the button, and kept for
// the next time the page opens in this browser.
function wallScreen(on) {
  document.body.classList.toggle('wall', on);
  document.getElementById('wall-toggle').textContent = on ? 'full page' : 'wall screen';
  fitWall();
  trendShown = '';
  resizeCharts();
  if (line)
    showTrend(line.trend);
  try {
    localStorage.setItem('qrmx770-wall', on ? '1' : '0');
  } catch (e) {
    // a browser that keeps nothing still shows the view asked for
  }
}

function wallScreenAsked() {
  const asked = new URLSearchParams(location.search).get('wall');
  if (asked !== null)
    return asked !== '0';
  try {
    return localStorage.getItem('qrmx770-wall') === '1';
  } catch (e) {
    return false;
  }
}

document.getElementById('find').addEventListener('submit', find);
addEventListener('click', () => {
  if (!sound && window.AudioContext)
    sound = new AudioContext();
  if (window.Notification && Notification.permission === 'default')
    Notification.requestPermission();
}, {once: true});
document.getElementById('station-day-close').addEventListener('click', closeStationDay);
document.getElementById('station-day').addEventListener('close', () => {
  dayShown = null;
});
document.getElementById('wall-toggle')
    .addEventListener('click', () => wallScreen(!document.body.classList.contains('wall')));
wallScreen(wallScreenAsked());
addEventListener('resize', () => {
  resizeCharts();
  fitWall();
});
hearFirstWord();
follow();
// The clocks count on each second; while the line changes more often than that, each change
// counts them on already, and the browser draws no frame of its own for them.
setInterval(() => {
  if (Date.now() - renderedAt >= 900)
    render();
}, 250);
