#!/usr/bin/env python3
"""Draws the document window's tool-bar pictures as small SVG files under
end/resources/icons and writes end/resources/folio.qrc. Run it again after
changing a picture; the SVG files are committed."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "end", "resources")
ICONS = os.path.join(OUT, "icons")

INK = "#223"
ACCENT = "#1c5fb8"


def svg(body, w=16, h=16):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">{body}</svg>\n')


def stroke(d, colour=INK, width=1.4, fill="none", extra=""):
    return (f'<path d="{d}" stroke="{colour}" stroke-width="{width}" fill="{fill}" '
            f'stroke-linecap="round" stroke-linejoin="round"{extra}/>')


PICTURES = {
    # main bar
    "open": stroke("M1.5 4.5h4l1.5 1.5h7v7.5h-12.5z", fill="#f3d37a") + stroke("M4 8.5h8", ACCENT),
    "saveas": stroke("M2 2h10l2 2v10h-12z", fill="#9db9e0") + '<rect x="4.5" y="2.5" width="6" height="4" fill="#fff"/>'
              + stroke("M5 10.5h6", INK),
    "select": stroke("M3 2l9 6.5-4 .8 2.4 4.6-1.6.8-2.4-4.6-3.4 2.6z", fill="#fff", width=1.1),
    "text": stroke("M3 3h10M8 3v10M5.5 13h5", width=1.8),
    "fullscreen": stroke("M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4", ACCENT, 1.6) + '<rect x="5" y="5" width="6" height="6" fill="#cfe0f5"/>',
    "zoomout": '<circle cx="6.5" cy="6.5" r="4.5" fill="#fff" stroke="#223" stroke-width="1.4"/>' + stroke("M10 10l4 4", width=2) + stroke("M4.5 6.5h4"),
    "zoomin": '<circle cx="6.5" cy="6.5" r="4.5" fill="#fff" stroke="#223" stroke-width="1.4"/>' + stroke("M10 10l4 4", width=2) + stroke("M4.5 6.5h4M6.5 4.5v4"),
    "original": '<rect x="2" y="2" width="12" height="12" fill="#fff" stroke="#223"/>' + '<text x="8" y="11.5" font-size="7.5" font-family="sans-serif" text-anchor="middle" fill="#1c5fb8" font-weight="bold">1:1</text>',
    "fitheight": '<rect x="4" y="1.5" width="8" height="13" fill="#fff" stroke="#223"/>' + stroke("M8 3.5v9M6 5.5l2-2 2 2M6 10.5l2 2 2-2", ACCENT, 1.2),
    "fitwidth": '<rect x="1.5" y="4" width="13" height="8" fill="#fff" stroke="#223"/>' + stroke("M3.5 8h9M5.5 6l-2 2 2 2M10.5 6l2 2-2 2", ACCENT, 1.2),
    "share": '<rect x="1.5" y="2.5" width="13" height="9" fill="#cfe0f5" stroke="#223"/>' + stroke("M5.5 14h5M8 11.5V14") + stroke("M6 8.5l2-3 2 3", ACCENT, 1.3),
    # page bar
    "first": stroke("M4 3v10M12 3L6 8l6 5z", ACCENT, 1.3, fill="#cfe0f5"),
    "prev": stroke("M11 3L5 8l6 5z", ACCENT, 1.3, fill="#cfe0f5"),
    "next": stroke("M5 3l6 5-6 5z", ACCENT, 1.3, fill="#cfe0f5"),
    "last": stroke("M12 3v10M4 3l6 5-6 5z", ACCENT, 1.3, fill="#cfe0f5"),
    # draw-tool palette
    "pen": stroke("M3 13l1-3 7-7 2 2-7 7z", fill="#f5e08a", width=1.1) + stroke("M3 13l1-3 2 2z", fill=INK, width=0.6),
    "highlighter": '<rect x="2" y="10" width="12" height="4" fill="#ffff00" opacity="0.8"/>' + stroke("M5 10l1-4 5-4 2 2-4 5z", fill="#ffea3d", width=1.1),
    "line": stroke("M2.5 13.5l11-11", width=1.6),
    "note": stroke("M2 2.5h12v8h-7l-3 3v-3h-2z", fill="#fffbd0", width=1.2),
    "rect": '<rect x="2" y="3.5" width="12" height="9" fill="none" stroke="#223" stroke-width="1.4"/>',
    "roundrect": '<rect x="2" y="3.5" width="12" height="9" rx="3" fill="none" stroke="#223" stroke-width="1.4"/>',
    "ellipse": '<ellipse cx="8" cy="8" rx="6" ry="4.5" fill="none" stroke="#223" stroke-width="1.4"/>',
    "pointer": stroke("M8 1.5v13M1.5 8h13", "#d22", 1.2) + '<circle cx="8" cy="8" r="3" fill="none" stroke="#d22" stroke-width="1.4"/>',
    "delete": stroke("M3.5 4.5h9M6 4.5V3h4v1.5M4.5 4.5l1 9.5h5l1-9.5", "#a22", 1.3, fill="#f4d6d6"),
    "newblank": stroke("M3 1.5h7l3 3v10h-10z", fill="#fff", width=1.2) + stroke("M10 1.5v3h3", width=1.1) + stroke("M6 9.5h4M8 7.5v4", ACCENT, 1.3),
    # the about box and the window
    "logo": '<rect x="1" y="1" width="30" height="30" rx="5" fill="#1c5fb8"/>'
            '<path d="M8 7h12l4 4v14h-16z" fill="#fff"/><path d="M20 7v4h4" fill="#cfe0f5"/>'
            '<path d="M11 15h10M11 19h10M11 23h6" stroke="#1c5fb8" stroke-width="1.6"/>',
}

# The 16 colours of the palette (0x00BBGGRR) in palette order.
PALETTE = [0x000000, 0xFFFFFF, 0x808080, 0xC0C0C0, 0x000084, 0x0000FF, 0x008284, 0x00FFFF,
           0x008200, 0x00FF00, 0x848200, 0xFFFF00, 0x840000, 0xFF0000, 0x840084, 0xFF00FF]


def css(colorref):
    r, g, b = colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF
    return f"#{r:02x}{g:02x}{b:02x}"


def swatches():
    """Bitmap 167: 32 swatches 20 pixels wide, 16 pen colours then 16 fill
    colours, on the mask colour silver (so the silver "no fill" one shows empty)."""
    parts = ['<rect width="640" height="16" fill="#c0c0c0"/>']
    for i, c in enumerate(PALETTE):
        x = i * 20
        parts.append(f'<path d="M{x+3} {11}l1-3 6-6 2 2-6 6z" fill="#f5e08a" stroke="#223" stroke-width="0.8"/>')
        parts.append(f'<rect x="{x+2}" y="12" width="16" height="4" fill="{css(c)}"/>')
    for i, c in enumerate(PALETTE):
        x = 320 + i * 20
        parts.append(f'<rect x="{x+3.5}" y="2.5" width="13" height="11" fill="{css(c)}" stroke="#223"/>')
    return svg("".join(parts), 640, 16)


def background():
    """Bitmap 179: the 6 x 30 band stretched behind the two docked bars."""
    return svg('<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
               '<stop offset="0" stop-color="#f4f7fb"/><stop offset="1" stop-color="#d5dde9"/>'
               '</linearGradient></defs><rect width="6" height="30" fill="url(#g)"/>', 6, 30)


def main():
    os.makedirs(ICONS, exist_ok=True)
    names = []
    for name, body in PICTURES.items():
        size = 32 if name == "logo" else 16
        with open(os.path.join(ICONS, name + ".svg"), "w") as f:
            f.write(svg(body, size, size))
        names.append(f"icons/{name}.svg")
    for name, text in (("swatches", swatches()), ("toolbar-background", background())):
        with open(os.path.join(ICONS, name + ".svg"), "w") as f:
            f.write(text)
        names.append(f"icons/{name}.svg")
    with open(os.path.join(OUT, "folio.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/folio">\n')
        for n in sorted(names):
            f.write(f"  <file>{n}</file>\n")
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
