// webpage.cpp - the module's calls for the web page (webpage.h): the
// JavaScript bridge over the engine.  Everything between a file and a page
// (the readers, the colours, the driver and its error texts, the PCX
// reader) is the engine's, as the tool calls it; this file names the
// options, keeps the results for the page to take, and turns every
// exception into a status.
#include "web/module/webpage.h"

#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "engine/driver/dialogs.h"
#include "engine/image/input.h"
#include "engine/image/pcx_file.h"
#include "engine/image/pcx_info.h"
#include "engine/image/readers.h"
#include "engine/output/dcx.h"

#include <fcntl.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

// The page's JavaScript shows the progress (Module.onProgress); nothing
// when it has none.
EM_JS(void, tvw_progress_hook, (double done, double total), {
    if (Module["onProgress"]) Module["onProgress"](done, total);
});

namespace {

// Emscripten starts a program with a umask of 0777, under which the pages
// the engine writes (its outputs take 0666 less the umask, read once
// before main) could not be read back; a process's usual umask, set before
// every other static object of the module is made.
struct UsualUmask {
    UsualUmask() { ::umask(022); }
};
__attribute__((init_priority(101))) const UsualUmask g_umask;

struct State {
    std::string message, info, targets, shape;
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0, colours = 0;
    int test_throw = 0;
};

State& S() {
    static State s;
    return s;
}

// Counts the rows of one pass over the picture for the progress bar: the
// page's passes are equal parts of the whole, however many rows each reads
// (the first may read a reduced copy).
class CountedRows final : public tv::RowSource {
  public:
    CountedRows(std::unique_ptr<tv::RowSource> inner, int pass, int passes)
        : inner_(std::move(inner)), pass_(pass), passes_(passes) {}
    const tv::ImageInfo& info() const override { return inner_->info(); }
    void next_row(uint8_t* rgba) override {
        inner_->next_row(rgba);
        const uint32_t height = inner_->info().height;
        if (++rows_ % 64 == 0 || rows_ == height) tvw_progress_hook(pass_ + double(rows_) / height, passes_);
    }

  private:
    std::unique_ptr<tv::RowSource> inner_;
    int pass_, passes_;
    uint32_t rows_ = 0;
};

class Progress final : public tv::PageWatcher {
  public:
    explicit Progress(int passes) : passes_(passes) {}
    std::unique_ptr<tv::RowSource> watch(std::unique_ptr<tv::RowSource> rows) override {
        const int pass = next_ < passes_ ? next_++ : passes_ - 1;
        return std::make_unique<CountedRows>(std::move(rows), pass, passes_);
    }

  private:
    int passes_, next_ = 0;
};

// The options' names, as the tool's --palette and --dither take them.
tv::PaletteKind palette_named(const std::string& name) {
    static const std::pair<const char*, tv::PaletteKind> kNames[] = {
        {"auto", tv::PaletteKind::Auto}, {"vga", tv::PaletteKind::Vga},   {"ega", tv::PaletteKind::Ega},
        {"cga0", tv::PaletteKind::Cga0}, {"cga1", tv::PaletteKind::Cga1}, {"grey", tv::PaletteKind::Grey},
        {"mono", tv::PaletteKind::Mono}};
    for (const auto& [n, kind] : kNames)
        if (name == n) return kind;
    throw tv::Error("--palette " + name + ": not one of the page's palettes");
}

tv::Dither dither_named(const std::string& name) {
    if (name == "default") return tv::Dither::Default;
    if (name == "fs") return tv::Dither::FloydSteinberg;
    if (name == "ordered") return tv::Dither::Ordered;
    if (name == "none") return tv::Dither::None;
    throw tv::Error("--dither " + name + ": expects default, fs, ordered or none");
}

// The module's folders, made once; the inputs' folder is the working one,
// so that a message names a file as the page knows it.
void folders() {
    static const bool made = [] {
        ::mkdir(TVW_INPUTS, 0755);
        ::mkdir("/out", 0755);
        if (::chdir(TVW_INPUTS) != 0) throw tv::Error("cannot enter the folder " TVW_INPUTS);
        return true;
    }();
    (void)made;
}

// A name the engine takes as a file (a lone "-" would be standard input).
std::string as_file(const char* name) {
    const std::string n = name ? name : "";
    return n == "-" ? "./-" : n;
}

// Every row of a PCX file's reader into the state's RGBA rows.
void read_rows(tv::pcx::Reader& reader, const std::string& name) {
    State& st = S();
    const tv::ImageInfo& info = reader.info();
    st.rgba.assign(std::size_t{info.width} * info.height * 4, 0);
    for (uint32_t y = 0; y < info.height; ++y)
        tv::named(name, [&] { reader.next_row(st.rgba.data() + std::size_t{y} * info.width * 4); });
    st.width = info.width;
    st.height = info.height;
}

// The page header dialog of `desc`, drawn to TVW_HEADER.
void draw_header(const IMAGEDESC& desc) {
    tv::dialog_picture(TVW_HEADER, [&] { tv::run_header_dialog(desc); });
}

// A PCX file as `decode` opens it.
tv::pcx::Reader open_pcx(const std::string& name) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
    if (!f) throw tv::Error(name + ": cannot open it");
    return tv::named(name, [&] { return tv::pcx::Reader(tv::pcx::open_input(f.get())); });
}

// A whole number from 1 to 32,768, all of s.
bool side(const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = static_cast<uint32_t>(std::stoul(s));
    return v >= 1 && v <= 32768;
}

// A positive number, all of s.
bool positive(const std::string& s, double& v) {
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && v > 0;
}

// The fit settings (webpage.h) applied as the tool applies --target,
// --size, --fit and --pixel-aspect: the target's parts first, then every
// setting given over its part.  With a target, the palette "auto" and 16
// colours stand for the target's.
void fit_options(const std::string& text, tv::WriteOptions& o) {
    nlohmann::json j = nlohmann::json::object();
    if (!text.empty()) {
        j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object()) throw tv::Error("the fit settings are not a JSON object");
    }
    const auto get = [&](const char* key) -> std::string {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string target = get("target"), size = get("size"), fit = get("fit"), aspect = get("pixel_aspect");
    if (!target.empty()) {
        const tv::Target* t = tv::find_target(target);
        if (!t) throw tv::Error("--target " + target + ": not one of the targets");
        const tv::WriteOptions given = o;
        tv::apply_target(*t, o);
        if (given.palette_kind != tv::PaletteKind::Auto) {  // a palette chosen replaces the target's
            o.palette_kind = given.palette_kind;
            o.palette_bits = given.palette_bits;
        }
        if (given.colours != 16) o.colours = given.colours;
    }
    if (!size.empty()) {
        const auto x = size.find_first_of("xX");
        const std::string w = x == std::string::npos ? size : size.substr(0, x);
        const std::string h = x == std::string::npos ? "" : size.substr(x + 1);
        uint32_t a = 0, b = 0;
        if ((w.empty() && h.empty()) || (!w.empty() && !side(w, a)) || (!h.empty() && !side(h, b)))
            throw tv::Error("--size " + size + ": expects WxH, Wx or xH, each side from 1 to 32768");
        o.fit.width = a;
        o.fit.height = b;
    }
    if (!fit.empty()) {
        if (fit != "contain" && fit != "cover" && fit != "stretch")
            throw tv::Error("--fit " + fit + ": expects contain, cover or stretch");
        if (!o.fit.width || !o.fit.height)
            throw tv::Error("--fit " + fit + ": fits the picture to a page of both sides: give --size WxH "
                            "(or --target)");
        o.fit.fit = fit == "cover" ? tv::Fit::Cover : fit == "stretch" ? tv::Fit::Stretch : tv::Fit::Contain;
    }
    if (!aspect.empty()) {
        const auto colon = aspect.find(':');
        double a = 0, b = 0;
        if (colon == std::string::npos || !positive(aspect.substr(0, colon), a) ||
            !positive(aspect.substr(colon + 1), b) || a / b > 16 || b / a > 16)
            throw tv::Error("--pixel-aspect " + aspect +
                            ": expects W:H, a pixel's width and height such as 35:48 or 1:1.37 (at most 16 "
                            "times wider than high, or higher than wide)");
        o.fit.pixel_w = a;
        o.fit.pixel_h = b;
    }
}

void convert(const std::string& name, uint32_t colours, const std::string& palette, const std::string& dither,
             uint32_t background, bool orientation, uint32_t dither_strength, const std::string& fit) {
    State& st = S();
    folders();
    tv::WriteOptions o;
    o.colours = static_cast<int>(colours);
    if (colours < 2 || colours > 16)
        throw tv::Error("--colors " + std::to_string(colours) + ": expects a whole number from 2 to 16");
    o.palette_kind = palette_named(palette);
    o.dither = dither_named(dither);
    if (dither_strength > 100)
        throw tv::Error("--dither-strength " + std::to_string(dither_strength) +
                        ": expects a whole number from 0 to 100");
    o.dither_strength = static_cast<int>(dither_strength);
    o.background = tv::Rgb{static_cast<uint8_t>(background >> 16), static_cast<uint8_t>(background >> 8),
                           static_cast<uint8_t>(background)};
    fit_options(fit, o);
    st.shape = nlohmann::json{{"pixel_w", o.fit.pixel_w},
                              {"pixel_h", o.fit.pixel_h},
                              {"fit", o.fit.fit == tv::Fit::Cover     ? "cover"
                                      : o.fit.fit == tv::Fit::Stretch ? "stretch"
                                                                      : "contain"},
                              {"sized", o.fit.width != 0 || o.fit.height != 0}}
                   .dump();
    o.force = true;
    o.progress = [](const std::string&, uint32_t, uint32_t, bool two_passes) {
        return std::make_unique<Progress>(two_passes ? 2 : 1);
    };
    // As `write` does: the Input named as given, its reader, and a reduced
    // copy for the first pass when the kind has one.
    tv::ReadOptions read;
    read.orientation = orientation;
    const tv::Input input = tv::named(name, [&] { return tv::Input(name, read); });
    int count = 0;
    IMAGEDESC desc{};
    st.message = tv::convert([&] { return input.open(); }, name, TVW_PAGE, o, &desc,
                             [&](uint32_t d) { return input.open_reduced(d); }, &count);
    st.colours = static_cast<uint32_t>(count);
    tv::pcx::Reader page = open_pcx(TVW_PAGE);
    read_rows(page, TVW_PAGE);
    draw_header(desc);
}

// The picture as the engine reads it for a page, alpha as the file has it.
void read_picture(const std::string& name) {
    State& st = S();
    folders();
    const tv::Input input = tv::named(name, [&] { return tv::Input(name, tv::ReadOptions{}); });
    std::unique_ptr<tv::RowSource> rows = tv::named(name, [&] { return input.open(); });
    const tv::ImageInfo& info = rows->info();
    st.message = info.kind;
    st.rgba.assign(std::size_t{info.width} * info.height * 4, 0);
    for (uint32_t y = 0; y < info.height; ++y)
        tv::named(name, [&] { rows->next_row(st.rgba.data() + std::size_t{y} * info.width * 4); });
    st.width = info.width;
    st.height = info.height;
}

void view(const std::string& name) {
    State& st = S();
    folders();
    tv::pcx::Reader reader = open_pcx(name);
    read_rows(reader, name);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
    if (!f) throw tv::Error(name + ": cannot open it");
    st.info = tv::pcx::to_json(name, tv::pcx::inspect(f.get())).dump();
    draw_header(tv::pcx::header_record(reader.header()));
}

// The DCX of the pages TVW_DCX_PAGE 1 to count, as `write ... -o x.dcx`
// puts them together.
void dcx(uint32_t count) {
    folders();
    std::vector<int> fds;
    struct Close {
        std::vector<int>& fds;
        ~Close() {
            for (int fd : fds) ::close(fd);
        }
    } closing{fds};
    for (uint32_t i = 1; i <= count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, TVW_DCX_PAGE, static_cast<unsigned>(i));
        const int fd = ::open(name, O_RDONLY);
        if (fd < 0) throw tv::Error(std::string(name) + ": cannot open it");
        fds.push_back(fd);
    }
    ::unlink(TVW_DCX);
    const int out = ::open(TVW_DCX, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) throw tv::Error(TVW_DCX ": cannot make it");
    try {
        tv::write_dcx(out, fds);
    } catch (...) {
        ::close(out);
        throw;
    }
    if (::close(out) != 0) throw tv::Error(TVW_DCX ": cannot write it");
}

// The targets as JSON, for the page's Target control.
const std::string& targets_json() {
    State& st = S();
    if (st.targets.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const tv::Target& t : tv::targets())
            list.push_back({{"name", t.name},
                            {"about", t.about},
                            {"text", tv::target_text(t)},
                            {"width", t.width},
                            {"height", t.height},
                            {"pixel_w", t.pixel_w},
                            {"pixel_h", t.pixel_h}});
        st.targets = list.dump();
    }
    return st.targets;
}

// What the module's tests ask an entry to throw.
void test_throw() {
    switch (S().test_throw) {
        case 1:
            throw tv::Error("a test's error");
        case 2:
            throw std::length_error("vector");
        case 3:
            throw std::bad_alloc();
        case 4:
            throw 5344776;
        case 5:
            throw std::logic_error("a test's logic error");
        default:
            return;
    }
}

// Runs an entry's work; every exception becomes a status and a message.
template <typename F>
int run(F&& f) noexcept {
    State& st = S();
    st.message.clear();
    try {
        st.rgba.clear();
        st.info.clear();
        st.shape.clear();
        st.width = st.height = st.colours = 0;
        test_throw();
        f();
        return TVW_OK;
    } catch (const tv::Error& e) {
        st.message = e.what();
        return TVW_REFUSED;
    } catch (const std::bad_alloc&) {
        st.message = "not enough memory";
    } catch (const std::length_error&) {  // a size past what the module can hold
        st.message = "not enough memory";
    } catch (const std::exception& e) {
        st.message = std::string("an internal error: ") + e.what();
        return TVW_INTERNAL;
    } catch (...) {
        st.message = "an internal error: an exception of no known kind";
        return TVW_INTERNAL;
    }
    st.rgba = {};
    return TVW_NO_MEMORY;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int tvw_convert(const char* name, uint32_t colours, const char* palette,
                                     const char* dither, uint32_t background, uint32_t orientation,
                                     uint32_t dither_strength, const char* fit) {
    return run([&] {
        convert(as_file(name), colours, palette ? palette : "", dither ? dither : "", background, orientation != 0,
                dither_strength, fit ? fit : "");
    });
}
EMSCRIPTEN_KEEPALIVE const char* tvw_shape(void) { return S().shape.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* tvw_targets(void) { return targets_json().c_str(); }
EMSCRIPTEN_KEEPALIVE int tvw_dcx(uint32_t count) {
    return run([&] { dcx(count); });
}
EMSCRIPTEN_KEEPALIVE uint32_t tvw_colours(void) { return S().colours; }

EMSCRIPTEN_KEEPALIVE int tvw_reads(const char* name) {
    const int status = run([&] {
        folders();
        const std::string file = as_file(name);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), std::fclose);
        if (!f) throw tv::Error(file + ": cannot open it");
        char head[tv::kHeadBytes];
        const std::size_t n = std::fread(head, 1, sizeof head, f.get());
        const tv::FileKind kind = tv::sniff(std::string_view(head, n));
        // A kind the engine reads but this module is built without (none,
        // when every reader's library is built for it) is the browser's to
        // decode, as an unknown one is.
        if (kind == tv::FileKind::unknown || kind == tv::FileKind::gimp_palette)
            tv::named(file, [&] { tv::check_image_kind({head, n}); });
        if (!tv::built_kind(kind)) throw tv::Error(file + ": a " + tv::kind_name(kind) + " file: not read here");
    });
    return status;
}

EMSCRIPTEN_KEEPALIVE int tvw_read(const char* name) {
    return run([&] { read_picture(as_file(name)); });
}

EMSCRIPTEN_KEEPALIVE int tvw_open(const char* name) {
    return run([&] { view(as_file(name)); });
}
EMSCRIPTEN_KEEPALIVE const char* tvw_info(void) { return S().info.c_str(); }

EMSCRIPTEN_KEEPALIVE uint32_t tvw_width(void) { return S().width; }
EMSCRIPTEN_KEEPALIVE uint32_t tvw_height(void) { return S().height; }
EMSCRIPTEN_KEEPALIVE const uint8_t* tvw_rgba(void) { return S().rgba.data(); }

// Empty after a success. The next tvw_convert or tvw_open clears it, so the text must be copied
// before then.
EMSCRIPTEN_KEEPALIVE const char* tvw_message(void) { return S().message.c_str(); }

EMSCRIPTEN_KEEPALIVE void tvw_test_throw(int kind) { S().test_throw = kind; }

}  // extern "C"
