// The drawing rules of the window, for the browser: how each kind of drawing
// record is painted (geometry, colours, widths, fills, the highlighter's mask,
// notes, text and the pointer mark), on a canvas whose page units are mapped to
// device pixels as the window's device context maps them: one scale for both
// axes, coordinates rounded, rectangles and ellipses without their right and
// bottom edge, lines one pixel wide or wider with round ends, no smoothing of
// what the window paints sharp where the canvas allows.

import { ANNOTATION_PIXELS, paintText } from './text.js';

export const Kind = Object.freeze({
  LINE: 2, RECTANGLE: 3, ROUND_RECT: 4, ELLIPSE: 5, TEXT: 6, NOTE: 7, PENCIL: 8, HIGHLIGHTER: 9, POINTER: 10,
});
export const NO_FILL = 0xFFFFFFFF;
const PEN_WIDTH = 2;
const HIGHLIGHTER_WIDTH = 8;
const INT_MIN = -2147483648;
const INT_MAX = 2147483647;
export const POINTER_MARK_SIZE = 32;

// ---- Geometry (page units, integer arithmetic as the window does it) ----

const clamp32 = (v) => Math.min(INT_MAX, Math.max(INT_MIN, v));
// Integer division truncating toward zero.
const div = (a, b) => Math.trunc(a / b);

export function normalised(x1, y1, x2, y2) {
  return { left: Math.min(x1, x2), top: Math.min(y1, y2), right: Math.max(x1, x2), bottom: Math.max(y1, y2) };
}

export function notePoints(x1, y1, x2, y2) {
  const w = x2 - x1;
  const h = y2 - y1;
  const third = clamp32(y1 + div(h, 3));
  return [
    [x1, y1], [clamp32(x1 + div(w, 2)), third], [x2, third], [x2, y2],
    [x1, y2], [x1, third], [clamp32(x1 + div(w, 6)), third], [x1, y1],
  ];
}

export function roundCorner(r) {
  return Math.min(40, Math.max(div(r.right - r.left, 8), div(r.bottom - r.top, 8)));
}

function shrunk(n, dx, dy) {
  const w = div(n.right - n.left, dx);
  const h = div(n.bottom - n.top, dy);
  return { left: clamp32(n.left + w), top: clamp32(n.top + h), right: clamp32(n.right - w), bottom: clamp32(n.bottom - h) };
}

function inset(r, dx, dy) {
  return { left: clamp32(r.left + dx), top: clamp32(r.top + dy), right: clamp32(r.right - dx), bottom: clamp32(r.bottom - dy) };
}

// Where a record's text is painted; null for kinds without text.
export function paintTextArea(rec) {
  const n = normalised(rec.x1, rec.y1, rec.x2, rec.y2);
  switch (rec.k) {
    case Kind.RECTANGLE:
    case Kind.TEXT: return inset(n, 2, 1);
    case Kind.ROUND_RECT: return shrunk(n, 32, 32);
    case Kind.ELLIPSE: return shrunk(n, 6, 6);
    case Kind.NOTE: return normalised(rec.x1, clamp32(rec.y1 + div(rec.y2 - rec.y1, 3)), rec.x2, rec.y2);
    default: return null;
  }
}

// 0x00BBGGRR as a CSS colour.
export function cssColour(colour) {
  const c = colour >>> 0;
  return `rgb(${c & 0xFF},${(c >>> 8) & 0xFF},${(c >>> 16) & 0xFF})`;
}

// ---- The surface: a canvas with the page mapping ----

export class CanvasSurface {
  // Page unit (x, y) lands on device pixel (originX + x * scale, originY + y * scale).
  constructor(ctx, scale, originX = 0, originY = 0, markScale = 1) {
    this.ctx = ctx;
    this.scale = scale;
    this.originX = originX;
    this.originY = originY;
    this.markScale = markScale;
    this.pen = { width: 0, colour: 0 };
    this.fill = NO_FILL;
    this.mask = false;
    this.saved = [];
  }

  save() { this.saved.push({ pen: { ...this.pen }, fill: this.fill, mask: this.mask }); }
  restore() { Object.assign(this, this.saved.pop()); }
  setPen(width, colour) { this.pen = { width, colour }; }
  setFill(colour) { this.fill = colour >>> 0; }
  setMask(on) { this.mask = on; }

  x(v) { return Math.round(this.originX + v * this.scale); }
  y(v) { return Math.round(this.originY + v * this.scale); }
  penPixels() {
    return this.pen.width <= 1 ? 1 : Math.max(1, Math.round(this.pen.width * this.scale));
  }
  // A stroke of odd width sits on pixel centres, one of even width between them.
  offset() { return this.penPixels() % 2 === 1 ? 0.5 : 0; }
  deviceRect(r) {
    const a = [this.x(r.left), this.y(r.top)];
    const b = [this.x(r.right), this.y(r.bottom)];
    return { left: Math.min(a[0], b[0]), top: Math.min(a[1], b[1]), right: Math.max(a[0], b[0]), bottom: Math.max(a[1], b[1]) };
  }

  stroke(path) {
    const ctx = this.ctx;
    const width = this.penPixels();
    ctx.lineWidth = width;
    ctx.lineCap = width === 1 ? 'butt' : 'round';
    ctx.lineJoin = width === 1 ? 'miter' : 'round';
    ctx.strokeStyle = cssColour(this.pen.colour);
    if (!this.mask) {
      ctx.stroke(path);
      return;
    }
    this.maskStroke(path, width);
  }

  // The highlighter: every pixel under the stroke becomes the bitwise AND of
  // what is there and the pen colour, so print stays dark under it.
  maskStroke(path, width) {
    const ctx = this.ctx;
    const bounds = this.bounds;
    if (!bounds) return;
    const margin = width + 2;
    const left = Math.max(0, Math.floor(bounds.left - margin));
    const top = Math.max(0, Math.floor(bounds.top - margin));
    const right = Math.min(ctx.canvas.width, Math.ceil(bounds.right + margin));
    const bottom = Math.min(ctx.canvas.height, Math.ceil(bounds.bottom + margin));
    if (right <= left || bottom <= top) return;
    const w = right - left;
    const h = bottom - top;
    const shape = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    shape.canvas.width = w;
    shape.canvas.height = h;
    shape.translate(-left, -top);
    shape.lineWidth = width;
    shape.lineCap = ctx.lineCap;
    shape.lineJoin = ctx.lineJoin;
    shape.strokeStyle = '#000';
    shape.stroke(path);
    const cover = shape.getImageData(0, 0, w, h).data;
    const page = ctx.getImageData(left, top, w, h);
    const pixels = page.data;
    const c = this.pen.colour >>> 0;
    const rgb = [c & 0xFF, (c >>> 8) & 0xFF, (c >>> 16) & 0xFF];
    for (let i = 0; i < pixels.length; i += 4) {
      if (cover[i + 3] < 128) continue;
      pixels[i] &= rgb[0];
      pixels[i + 1] &= rgb[1];
      pixels[i + 2] &= rgb[2];
    }
    ctx.putImageData(page, left, top);
  }

  fillPath(path, rule = 'nonzero') {
    if (this.fill === NO_FILL) return;
    this.ctx.fillStyle = cssColour(this.fill);
    this.ctx.fill(path, rule);
  }

  line(a, b) {
    const o = this.offset();
    const path = new Path2D();
    path.moveTo(this.x(a[0]) + o, this.y(a[1]) + o);
    path.lineTo(this.x(b[0]) + o, this.y(b[1]) + o);
    this.stroke(path);
  }

  rectangle(r) {
    const d = this.deviceRect(r);
    const w = d.right - d.left;
    const h = d.bottom - d.top;
    if (this.fill !== NO_FILL) {
      this.ctx.fillStyle = cssColour(this.fill);
      this.ctx.fillRect(d.left, d.top, w, h);
    }
    if (w < 1 || h < 1) return;
    const o = this.offset();
    const path = new Path2D();
    path.rect(d.left + o, d.top + o, w - 1, h - 1);
    this.stroke(path);
  }

  roundRect(r, corner) {
    const d = this.deviceRect(r);
    const w = d.right - d.left - 1;
    const h = d.bottom - d.top - 1;
    if (w < 0 || h < 0) return;
    const o = this.offset();
    const rx = Math.min(Math.abs(corner * this.scale) / 2, w / 2);
    const ry = Math.min(Math.abs(corner * this.scale) / 2, h / 2);
    const l = d.left + o, t = d.top + o, rr = l + w, b = t + h;
    const path = new Path2D();
    path.moveTo(l + rx, t);
    path.lineTo(rr - rx, t);
    path.ellipse(rr - rx, t + ry, rx, ry, 0, -Math.PI / 2, 0);
    path.lineTo(rr, b - ry);
    path.ellipse(rr - rx, b - ry, rx, ry, 0, 0, Math.PI / 2);
    path.lineTo(l + rx, b);
    path.ellipse(l + rx, b - ry, rx, ry, 0, Math.PI / 2, Math.PI);
    path.lineTo(l, t + ry);
    path.ellipse(l + rx, t + ry, rx, ry, 0, Math.PI, Math.PI * 1.5);
    path.closePath();
    this.fillPath(path);
    this.stroke(path);
  }

  ellipse(r) {
    const d = this.deviceRect(r);
    const w = d.right - d.left - 1;
    const h = d.bottom - d.top - 1;
    if (w < 0 || h < 0) return;
    const o = this.offset();
    const path = new Path2D();
    path.ellipse(d.left + o + w / 2, d.top + o + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
    this.fillPath(path);
    this.stroke(path);
  }

  polyPath(points, close) {
    const o = this.offset();
    const path = new Path2D();
    points.forEach(([px, py], i) => {
      const dx = this.x(px) + o;
      const dy = this.y(py) + o;
      if (i === 0) path.moveTo(dx, dy);
      else path.lineTo(dx, dy);
    });
    if (close) path.closePath();
    this.bounds = points.reduce((b, [px, py]) => {
      const dx = this.x(px), dy = this.y(py);
      return { left: Math.min(b.left, dx), top: Math.min(b.top, dy), right: Math.max(b.right, dx), bottom: Math.max(b.bottom, dy) };
    }, { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity });
    return path;
  }

  polygon(points) {
    if (points.length < 2) return;
    const path = this.polyPath(points, true);
    this.fillPath(path, 'evenodd');
    this.stroke(path);
  }

  polyline(points) {
    if (points.length < 2) return;
    this.stroke(this.polyPath(points, false));
  }

  text(text, area, colour) {
    const d = this.deviceRect(area);
    if (area.right <= area.left || area.bottom <= area.top) return;
    paintText(this.ctx, text, d, Math.round(ANNOTATION_PIXELS * this.scale), cssColour(colour));
  }

  // The pointer mark: a red arrow at its own size, its top left corner at (x, y).
  pointerMark(x, y) {
    const ctx = this.ctx;
    const s = this.markScale;
    const at = [this.x(x), this.y(y)];
    const arrow = [[2, 2], [2, 26], [8.5, 20], [13, 30], [17.5, 28], [13, 18.5], [22, 18.5]];
    const path = new Path2D();
    arrow.forEach(([px, py], i) => (i ? path.lineTo : path.moveTo).call(path, at[0] + px * s, at[1] + py * s));
    path.closePath();
    ctx.save();
    ctx.fillStyle = 'rgb(255,32,32)';
    ctx.fill(path);
    ctx.lineWidth = 1.5 * s;
    ctx.lineJoin = 'miter';
    ctx.strokeStyle = '#000';
    ctx.stroke(path);
    ctx.restore();
  }
}

// ---- The rules ----

function strokePoints(rec) {
  const points = [];
  const pts = rec.pts || [];
  for (let i = 0; i + 1 < pts.length; i += 2) points.push([pts[i], pts[i + 1]]);
  return points;
}

export function paintRecord(surface, rec) {
  surface.save();
  surface.setPen(rec.k === Kind.HIGHLIGHTER ? HIGHLIGHTER_WIDTH : PEN_WIDTH, rec.pen);
  surface.setFill(rec.fill);
  const n = normalised(rec.x1, rec.y1, rec.x2, rec.y2);
  switch (rec.k) {
    case Kind.LINE: surface.line([rec.x1, rec.y1], [rec.x2, rec.y2]); break;
    case Kind.RECTANGLE: surface.rectangle(n); break;
    case Kind.ROUND_RECT: surface.roundRect(n, roundCorner(n)); break;
    case Kind.ELLIPSE: surface.ellipse(n); break;
    case Kind.NOTE: surface.polygon(notePoints(rec.x1, rec.y1, rec.x2, rec.y2)); break;
    case Kind.PENCIL:
    case Kind.HIGHLIGHTER:
      surface.setMask(rec.k === Kind.HIGHLIGHTER);
      surface.polyline(strokePoints(rec));
      break;
    case Kind.POINTER: surface.pointerMark(rec.x1, rec.y1); break;
    default: break;
  }
  const area = rec.text ? paintTextArea(rec) : null;
  if (area) {
    surface.setMask(false);
    surface.text(rec.text, area, rec.pen);
  }
  surface.restore();
}

// A page's records, oldest first.
export function paintRecords(surface, records) {
  for (const rec of records) paintRecord(surface, rec);
}
