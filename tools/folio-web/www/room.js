// The browser's copy of the room, kept up to date from the gateway's messages:
// the documents in tab order, which is current, each one's page, zoom, scroll
// position and drawings. The gateway has applied everything already; this copy
// only follows its messages in order.

const ID_MASK = 0x7FFFFFFF;

export class RoomCopy {
  constructor() {
    this.docs = [];
    this.current = null;
  }

  find(key) {
    return this.docs.find((d) => d.key === key) || null;
  }

  currentDoc() {
    return this.find(this.current);
  }

  // Applies one message; what it changed: 'all', 'tabs', 'page', 'scroll',
  // 'drawing' or '' (nothing that shows), and the document concerned.
  apply(msg) {
    switch (msg.t) {
      case 'room':
        this.docs = msg.docs;
        this.current = msg.current;
        return { what: 'all' };
      case 'doc': {
        const index = this.docs.findIndex((d) => d.key === msg.doc.key);
        if (index >= 0) this.docs[index] = msg.doc;
        else this.docs.push(msg.doc);
        return { what: 'all', key: msg.doc.key };
      }
      case 'close':
        this.docs = this.docs.filter((d) => d.key !== msg.key);
        return { what: 'all', key: msg.key };
      case 'current':
        this.current = msg.key;
        return { what: 'all' };
      case 'page': {
        const d = this.find(msg.key);
        if (d) d.page = msg.page;
        return { what: 'page', key: msg.key };
      }
      case 'zoom': {
        const d = this.find(msg.key);
        if (d) d.zoom = msg.zoom;
        return { what: '', key: msg.key };
      }
      case 'scroll': {
        const d = this.find(msg.key);
        if (d) {
          d.sx = msg.sx;
          d.sy = msg.sy;
        }
        return { what: 'scroll', key: msg.key };
      }
      case 'draw': {
        const d = this.find(msg.key);
        const page = d && d.drawings[msg.page];
        if (!page) return { what: '' };
        applyDrawing(page, msg);
        return { what: 'drawing', key: msg.key, page: msg.page };
      }
      default:
        return { what: '' };
    }
  }
}

// The newest record of a page named (owner, id).
function newest(records, owner, id) {
  for (let i = records.length - 1; i >= 0; i--) {
    if (records[i].o === owner && (records[i].id & ID_MASK) === (id & ID_MASK)) return i;
  }
  return -1;
}

function applyDrawing(records, msg) {
  if (msg.op === 'add') {
    records.push(msg.rec);
  } else if (msg.op === 'chg') {
    const i = newest(records, msg.rec.o, msg.rec.id);
    if (i >= 0) records[i] = msg.rec;
  } else if (msg.op === 'del') {
    for (const [owner, id] of msg.refs) {
      const i = newest(records, owner, id);
      if (i >= 0) records.splice(i, 1);
    }
  }
}
