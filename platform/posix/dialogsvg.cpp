// dialogsvg.cpp - the picture front end: an SVG of the dialog as it stands.
//
// Dialog units become pixels as the platform lays a dialog out in an
// 8-point sans-serif (standing in for "Helv"), whose base units are 6
// pixels across and 13 down per character at 96 dots per inch:
//
//   1 dialog unit across = 6 / 4 = 1.5 px      1 down = 13 / 8 = 1.625 px
//
// The picture is the dialog window alone, its own position left out: a
// modal frame kFrame px wide, a caption bar kCaption px high, then the client
// area (the rect with class "client"), cx * 1.5 by cy * 1.625 px.  Every
// control's text is a <text> element with data-id set to the control's ID:
// a static's at its left edge, centre or right edge as its alignment says,
// with the baseline kBaseline px below its top; a push button's centred on
// a button face (a rect with class "button", a thicker border for the
// default one).
#include <cstdio>
#include <string>

#include "platform/posix/dialog.h"

namespace plat::detail {
namespace {

constexpr double kUnitX = 6.0 / 4.0;
constexpr double kUnitY = 13.0 / 8.0;
constexpr double kFrame = 4;
constexpr double kCaption = 18;
constexpr double kBaseline = 9;      // an 8-point face's ascent at 96 dpi
constexpr double kFontSize = 10.67;  // 8 points at 96 dpi
constexpr const char* kFont = "Helv, Helvetica, Arial, sans-serif";

std::string Num(double v) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.3f", v);
    std::string s = sz;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += u >= 0x20 && u < 0x7F ? ch : '?';  // XML allows no control characters
                break;
        }
    }
    return out;
}

std::string Text(WORD wId, double x, double y, const char* anchor, const std::string& text) {
    return "  <text data-id=\"" + std::to_string(wId) + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) +
           "\" text-anchor=\"" + anchor + "\">" + Escape(text) + "</text>\n";
}

}  // namespace

std::string RenderPicture(const DlgView& v) {
    const DlgTemplate& t = v.tmpl;
    const double clientX = kFrame;
    const double clientY = kFrame + kCaption;
    const double clientW = t.cx * kUnitX;
    const double clientH = t.cy * kUnitY;
    const double width = clientW + 2 * kFrame;
    const double height = clientH + kCaption + 2 * kFrame;

    std::string svg = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" + Num(height) +
           "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) + "\" font-family=\"" + kFont +
           "\" font-size=\"" + Num(kFontSize) + "\">\n";
    svg += "  <title>" + Escape(t.caption) + "</title>\n";
    svg += "  <rect class=\"frame\" x=\"0.5\" y=\"0.5\" width=\"" + Num(width - 1) + "\" height=\"" +
           Num(height - 1) + "\" fill=\"#c0c0c0\" stroke=\"#000000\"/>\n";
    svg += "  <rect class=\"caption\" x=\"" + Num(kFrame) + "\" y=\"" + Num(kFrame) + "\" width=\"" +
           Num(clientW) + "\" height=\"" + Num(kCaption) + "\" fill=\"#000080\"/>\n";
    svg += "  <text class=\"caption\" x=\"" + Num(width / 2) + "\" y=\"" + Num(kFrame + kCaption / 2 + 4) +
           "\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"#ffffff\">" + Escape(t.caption) +
           "</text>\n";
    svg += "  <rect class=\"client\" x=\"" + Num(clientX) + "\" y=\"" + Num(clientY) + "\" width=\"" +
           Num(clientW) + "\" height=\"" + Num(clientH) + "\" fill=\"#ffffff\"/>\n";

    for (const DlgItem& item : t.items) {
        if (!(item.dwStyle & WS_VISIBLE)) continue;
        const double x = clientX + item.x * kUnitX;
        const double y = clientY + item.y * kUnitY;
        const double w = item.cx * kUnitX;
        const double h = item.cy * kUnitY;
        const std::string text = ShownText(item);
        if (IsPushButton(item)) {
            const bool def = IsDefaultButton(item);
            svg += "  <rect class=\"button\" data-id=\"" + std::to_string(item.wId) + "\" x=\"" + Num(x) +
                   "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) +
                   "\" rx=\"2\" fill=\"#c0c0c0\" stroke=\"#000000\" stroke-width=\"" + (def ? "2" : "1") +
                   "\"/>\n";
            svg += Text(item.wId, x + w / 2, y + h / 2 + 4, "middle", text);
            continue;
        }
        switch (item.dwStyle & SS_TYPEMASK) {
            case SS_CENTER:
                svg += Text(item.wId, x + w / 2, y + kBaseline, "middle", text);
                break;
            case SS_RIGHT:
                svg += Text(item.wId, x + w, y + kBaseline, "end", text);
                break;
            default:
                svg += Text(item.wId, x, y + kBaseline, "start", text);
                break;
        }
    }
    svg += "</svg>\n";
    return svg;
}

bool WritePicture(const DlgView& view, const std::string& path) {
    const std::string svg = RenderPicture(view);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    const bool closed = std::fclose(f) == 0;
    return wrote && closed;
}

}  // namespace plat::detail
