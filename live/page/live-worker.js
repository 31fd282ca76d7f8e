// One event stream shared by every tab of the live page in a browser: a browser opens at most
// six connections to one server, and a stream holds one for good, so that each tab holding its
// own would leave the seventh waiting forever. Each tab gets the latest word at once, then every
// word as it comes.
'use strict';

const tabs = new Set();
let latest = null;
let events = null;

function tell(word) {
  if (word.kind !== 'down')
    latest = word;
  for (const tab of tabs)
    tab.postMessage(word);
}

function follow() {
  events = new EventSource('/events');
  events.addEventListener('line', (event) => tell({kind: 'line', json: event.data}));
  events.addEventListener('away', (event) => tell({kind: 'away', json: event.data}));
  events.onerror = () => tell({kind: 'down'});
}

onconnect = (event) => {
  const tab = event.ports[0];
  tabs.add(tab);
  tab.onmessage = (message) => {
    if (message.data === 'closed')
      tabs.delete(tab);
  };
  tab.start();
  if (latest)
    tab.postMessage(latest);
  if (!events)
    follow();
};
