// The web viewer of a classroom: joins the room that ?room=N names (with the join
// token of &token=JWT when given) through the gateway's WebSocket, and shows the
// presenter's current document and page fitted to the window's width, with the
// drawings painted by the window's rules, live. It sends nothing.
//
// window.folioState() tells tests and automation what is shown:
//   {tabs, page (from 0), pages, objects (drawings of the page shown), connected}

import { CanvasSurface, paintRecords } from './drawing.js';
import { RoomCopy } from './room.js';

const params = new URLSearchParams(location.search);
const roomText = params.get('room');
const token = params.get('token') || '';
const roomValid = roomText !== null && /^\d{1,5}$/.test(roomText) && Number(roomText) <= 65535;

const statusLine = document.getElementById('status');
const tabBar = document.getElementById('tabs');
const label = document.getElementById('label');
const view = document.getElementById('view');
const canvas = document.getElementById('page');

const room = new RoomCopy();
let socket = null;
let socketOpen = false;
let link = { state: 'connecting' };
let chosenTab = null;  // a tab the user picked; the presenter's next move takes over again
let retryMs = 500;
let lastScroll = '';
let drawScheduled = false;

// Paints that showed a page whole (its picture loaded), for measurements.
window.folioPaints = [];

const images = new Map();
const kKeptImages = 16;

// ---- What is shown ----

function shownDoc() {
  return room.find(chosenTab) || room.currentDoc();
}

function pageSize(doc) {
  const size = doc.sizes[doc.page] || [0, 0];
  if (size[0] > 0 && size[1] > 0) return size;
  const entry = doc.src && images.get(doc.src + doc.page);
  if (entry && entry.ready) return [entry.img.naturalWidth, entry.img.naturalHeight];
  return [800, 600];
}

window.folioState = () => {
  const doc = shownDoc();
  const drawings = doc && doc.drawings[doc.page];
  return {
    tabs: room.docs.length,
    page: doc ? doc.page : 0,
    pages: doc ? doc.pages : 0,
    objects: drawings ? drawings.length : 0,
    connected: socketOpen && link.state === 'admitted',
    title: doc ? doc.title : '',
    message: statusLine.textContent,
  };
};

function image(url) {
  let entry = images.get(url);
  if (entry) return entry;
  const img = new Image();
  entry = { img, ready: false, failed: false };
  img.onload = () => {
    entry.ready = true;
    schedule();
  };
  img.onerror = () => {
    entry.failed = true;
    schedule();
  };
  img.src = url;
  images.set(url, entry);
  while (images.size > kKeptImages) images.delete(images.keys().next().value);
  return entry;
}

// The page picture at `scale` device pixels per page pixel, with its drawings;
// false when its picture has not arrived yet (the drawings are there anyway).
function paintPage(target, doc, scale, markScale) {
  const [pw, ph] = pageSize(doc);
  target.width = Math.max(1, Math.round(pw * scale));
  target.height = Math.max(1, Math.round(ph * scale));
  const ctx = target.getContext('2d', { willReadFrequently: true });
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, target.width, target.height);
  let whole = true;
  if (doc.src) {
    const entry = image(doc.src + doc.page);
    if (entry.ready) {
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(entry.img, 0, 0, target.width, target.height);
    } else {
      whole = entry.failed;
    }
  }
  const surface = new CanvasSurface(ctx, target.width / pw, 0, 0, markScale);
  paintRecords(surface, doc.drawings[doc.page] || []);
  return whole;
}

// For tests: the page shown, painted at `scale`, as a PNG data URL, once its
// picture is here.
window.folioRenderPage = async (scale = 1) => {
  for (let i = 0; i < 200; i++) {
    const doc = shownDoc();
    if (!doc) return null;
    const target = document.createElement('canvas');
    if (paintPage(target, doc, scale, 1)) return target.toDataURL('image/png');
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return null;
};

function prefetch(doc) {
  if (!doc.src) return;
  for (const page of [doc.page + 1, doc.page + 2, doc.page - 1]) {
    if (page >= 0 && page < doc.pages) image(doc.src + page);
  }
}

function renderTabs(shown) {
  const wanted = room.docs.map((d) => d.key + '\u0000' + d.title).join('\u0001');
  if (tabBar.dataset.docs !== wanted) {
    tabBar.dataset.docs = wanted;
    tabBar.replaceChildren(...room.docs.map((d) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = d.title;
      button.title = d.title;
      button.dataset.key = d.key;
      button.setAttribute('role', 'tab');
      button.addEventListener('click', () => {
        chosenTab = d.key;
        lastScroll = '';
        schedule();
      });
      return button;
    }));
  }
  for (const button of tabBar.children) {
    button.setAttribute('aria-selected', String(!!shown && button.dataset.key === shown.key));
  }
}

function showStatus(text, error) {
  if (statusLine.textContent !== text) statusLine.textContent = text;
  statusLine.classList.toggle('error', !!error);
}

function statusText(doc) {
  if (!roomValid) return ['The address needs a room number: add ?room=N to it.', true];
  if (!socketOpen) return ['The classroom cannot be reached. Trying again…', true];
  switch (link.state) {
    case 'connecting': return ['Joining the classroom…', false];
    case 'unreachable': return ['The classroom server cannot be reached. Trying again…', true];
    case 'refused':
      if (link.reason === 2) return ['The room is full. Trying again…', true];
      if (link.reason === 3) return [`There is no room ${roomText} on this server.`, true];
      return [token ? 'Your join token was refused. Ask for a new link to the class.'
                    : 'This room admits invited participants only: open the link with your join token.', true];
    default: break;
  }
  if (!doc) return ['Waiting for the presenter to show a document.', false];
  if (doc.state === 'loading') return [`Loading ${doc.title}…`, false];
  if (doc.state === 'failed') return [`${doc.title} cannot be shown in a browser.`, true];
  return ['', false];
}

function render() {
  drawScheduled = false;
  const doc = shownDoc();
  renderTabs(doc);
  const [text, error] = statusText(doc);
  showStatus(text, error);
  label.textContent = doc ? `${doc.pages > 0 ? doc.page + 1 : doc.page}/${doc.pages}` : '0/0';
  if (!doc || doc.state === 'loading' || doc.state === 'failed') {
    canvas.hidden = true;
    return;
  }
  canvas.hidden = false;
  const [pw, ph] = pageSize(doc);
  const dpr = window.devicePixelRatio || 1;
  const width = Math.max(1, view.clientWidth - 8);
  const cssHeight = Math.round((ph * width) / pw);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${cssHeight}px`;
  const whole = paintPage(canvas, doc, (width * dpr) / pw, dpr);
  prefetch(doc);
  if (whole) window.folioPaints.push({ key: doc.key, page: doc.page, t: performance.timeOrigin + performance.now() });
  if (window.folioPaints.length > 1000) window.folioPaints.splice(0, 500);
  // Follow the presenter's scroll position (a fraction of the page).
  const scroll = `${doc.key}/${doc.page}/${doc.sx}/${doc.sy}/${width}`;
  if (scroll !== lastScroll) {
    lastScroll = scroll;
    view.scrollTop = doc.sy * cssHeight;
    view.scrollLeft = doc.sx * width;
  }
}

function schedule() {
  if (drawScheduled) return;
  drawScheduled = true;
  requestAnimationFrame(render);
}

// ---- The gateway ----

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const query = new URLSearchParams({ room: roomText });
  if (token) query.set('token', token);
  socket = new WebSocket(`${scheme}://${location.host}/ws?${query}`);
  socket.onopen = () => {
    socketOpen = true;
    retryMs = 500;
    schedule();
  };
  socket.onmessage = (event) => {
    let msg;
    try {
      msg = JSON.parse(event.data);
    } catch {
      return;
    }
    if (msg.t === 'status') {
      link = msg;
    } else {
      if (['current', 'page', 'draw', 'doc', 'room', 'scroll'].includes(msg.t)) chosenTab = null;
      if (room.apply(msg).what === '') return;
    }
    schedule();
  };
  socket.onclose = () => {
    socketOpen = false;
    link = { state: 'connecting' };
    schedule();
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  };
}

new ResizeObserver(schedule).observe(view);
if (roomValid) connect();
schedule();
