// Annotation text as the window lays it out: the annotation font, lines broken
// at word boundaries (and between CJK characters) to fit the box, explicit line
// breaks kept, every line placed as the window's text layout places it, the
// whole clipped to the box.

// The face the window paints annotation text in, and stand-ins where it is
// missing.
export const ANNOTATION_FAMILY =
  '"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Source Han Sans SC", "Microsoft YaHei", "PingFang SC", sans-serif';
// The annotation font's height at zoom 1 (32 points at 96 dots per inch).
export const ANNOTATION_PIXELS = 42;

// Line metrics of the annotation face, per pixel of font size: every browser
// places the lines where the window does, whichever face it has.
const ASCENT = 0.962798;
const DESCENT = 0.296875;
const LEADING = 0.090030;

const CJK = /[\u1100-\u11FF\u2E80-\u2FFF\u3000-\u303F\u3040-\u30FF\u3100-\u31FF\u3400-\u4DBF\u4E00-\u9FFF\uA000-\uA4CF\uAC00-\uD7AF\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFFEF]/;
// Characters a line may not start with, and ones it may not end with.
const NO_START = /[\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF01\uFF1F\u300D\u300F\u3011\uFF09\u300B\u3009)\]}!?,.:;]/;
const NO_END = /[\u300C\u300E\u3010\uFF08\u300A\u3008(\[{]/;

// The pieces a line may break between: a word with the blanks after it, or one
// CJK character (with any blanks after it).
function pieces(paragraph) {
  const out = [];
  let current = '';
  const chars = Array.from(paragraph);
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    const blank = c === ' ' || c === '\t';
    const endsWithBlank = /[ \t]$/.test(current);
    if (current && !blank && endsWithBlank) {
      out.push(current);
      current = '';
    }
    const cjk = CJK.test(c);
    const prev = current ? Array.from(current).pop() : '';
    if (current && !blank && (cjk || CJK.test(prev)) && !NO_START.test(c) && !NO_END.test(prev)) {
      out.push(current);
      current = '';
    }
    current += c;
  }
  if (current) out.push(current);
  return out;
}

function trimEnd(text) {
  return text.replace(/[ \t]+$/, '');
}

// The lines of `text` in a box `width` device pixels wide, with the context's
// font set.
export function breakLines(ctx, text, width) {
  const lines = [];
  const paragraphs = text.replace(/\r\n/g, '\n').replace(/\r/g, '\n').split('\n');
  for (const paragraph of paragraphs) {
    let line = '';
    for (const piece of pieces(paragraph)) {
      const candidate = line + piece;
      if (line && ctx.measureText(trimEnd(candidate)).width > width) {
        lines.push(trimEnd(line));
        line = piece;
      } else {
        line = candidate;
      }
    }
    lines.push(trimEnd(line));
  }
  return lines;
}

// Paints `text` into the device rectangle (left, top, right, bottom) at
// `pixels` font height in `colour` (a CSS colour).
export function paintText(ctx, text, box, pixels, colour) {
  if (box.right <= box.left || box.bottom <= box.top || pixels <= 0) return;
  ctx.save();
  ctx.beginPath();
  ctx.rect(box.left, box.top, box.right - box.left, box.bottom - box.top);
  ctx.clip();
  ctx.font = `${pixels}px ${ANNOTATION_FAMILY}`;
  ctx.fillStyle = colour;
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'left';
  const ascent = ASCENT * pixels;
  const descent = DESCENT * pixels;
  const leading = LEADING * pixels;
  // The first line starts at the top; each further one a leading lower, on a
  // whole pixel.
  let y = -leading;
  for (const line of breakLines(ctx, text, box.right - box.left)) {
    y = Math.ceil(y + leading);
    if (box.top + y >= box.bottom) break;
    if (line) ctx.fillText(line, box.left, box.top + y + ascent);
    y += ascent + descent;
  }
  ctx.restore();
}
