// colour_faults_test.cpp - no exception leaves the colour library's C
// entries: through the fault seam of its test build (tolvan16colour_faults,
// colour/src/session.h) each kind of exception is thrown inside each entry
// where its work begins, and each comes back as a status (out of memory for
// a failed allocation, an internal failure for the rest), with nothing
// written through the entry's pointers; the entries without a status give
// their answer for an unknown value.  The session then works on.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour/src/session.h"
#include "tolvan16_colour.h"

namespace {

// What the seam throws, and in which entry.
enum class Kind { kBadAlloc, kLengthError, kRuntimeError, kInt };
struct Thrown {
    Kind kind;
    const char* name;
    tvc_status status;  // what the entry must give back
};
constexpr Thrown kThrown[] = {
    {Kind::kBadAlloc, "std::bad_alloc", TVC_E_MEMORY},
    {Kind::kLengthError, "std::length_error", TVC_E_MEMORY},
    {Kind::kRuntimeError, "std::runtime_error", TVC_E_INTERNAL},
    {Kind::kInt, "an int", TVC_E_INTERNAL},
};

std::string g_target;  // the entry to throw in
Kind g_kind = Kind::kInt;
int g_thrown = 0;

void Throw(const char* entry) {
    if (g_target != entry) return;
    ++g_thrown;
    switch (g_kind) {
        case Kind::kBadAlloc:
            throw std::bad_alloc();
        case Kind::kLengthError:
            throw std::length_error("too long");
        case Kind::kRuntimeError:
            throw std::runtime_error("failure");
        case Kind::kInt:
            throw 42;
    }
}

// The seam throws `kind` in `entry` for the object's lifetime.
class Fault {
  public:
    Fault(const char* entry, Kind kind) {
        g_target = entry;
        g_kind = kind;
        g_thrown = 0;
        tvc::fault_hook = Throw;
    }
    ~Fault() {
        tvc::fault_hook = nullptr;
        g_target.clear();
    }
    Fault(const Fault&) = delete;
    Fault& operator=(const Fault&) = delete;
};

constexpr uint32_t kWidth = 7, kHeight = 5;

// A picture of many colours, so that the palette needs the scan.
std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> p(kWidth * kHeight * 3);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + i / 3);
    return p;
}

struct SessionClose {
    void operator()(tvc_session* s) const { tvc_close(s); }
};
using Session = std::unique_ptr<tvc_session, SessionClose>;

// One session through every step, the fault thrown in `entry`: each step
// checks what its entry gives back and that its outputs are untouched.
void RunThrough(const char* entry, const Thrown& t) {
    SCOPED_TRACE(std::string(entry) + ", " + t.name);
    const std::vector<uint8_t> pixels = Pixels();
    const std::string at = entry;
    auto want = [&](const char* here) { return at == here ? t.status : TVC_OK; };

    tvc_options o;
    std::memset(&o, 0xab, sizeof o);
    tvc_options before = o;
    {
        Fault f(entry, t.kind);
        tvc_default_options(&o);
    }
    if (at == "tvc_default_options") {
        EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0) << "options written";
        tvc_default_options(&o);
    }
    EXPECT_EQ(o.colours, 16u);

    tvc_session* raw = reinterpret_cast<tvc_session*>(&before);  // not null: must be left as it is
    tvc_status st;
    {
        Fault f(entry, t.kind);
        st = tvc_open(&o, kWidth, kHeight, &raw);
    }
    EXPECT_EQ(st, want("tvc_open"));
    if (st != TVC_OK) {
        EXPECT_EQ(raw, reinterpret_cast<tvc_session*>(&before)) << "*session written";
        ASSERT_EQ(tvc_open(&o, kWidth, kHeight, &raw), TVC_OK);
    }
    Session s(raw);

    uint32_t needed = 7;
    {
        Fault f(entry, t.kind);
        st = tvc_needs_scan(s.get(), &needed);
    }
    EXPECT_EQ(st, want("tvc_needs_scan"));
    EXPECT_EQ(needed, st == TVC_OK ? 1u : 7u);

    {
        Fault f(entry, t.kind);
        st = tvc_scan_rows(s.get(), pixels.data(), kWidth, kHeight, kWidth * 3);
    }
    EXPECT_EQ(st, want("tvc_scan_rows"));
    if (st != TVC_OK) {
        ASSERT_EQ(tvc_scan_rows(s.get(), pixels.data(), kWidth, kHeight, kWidth * 3), TVC_OK);
    }

    // A second picture of the same set, its rows scanned as the first's.
    {
        Fault f(entry, t.kind);
        st = tvc_start_picture(s.get(), kWidth, kHeight);
    }
    EXPECT_EQ(st, want("tvc_start_picture"));
    if (st != TVC_OK) {
        ASSERT_EQ(tvc_start_picture(s.get(), kWidth, kHeight), TVC_OK);
    }
    ASSERT_EQ(tvc_scan_rows(s.get(), pixels.data(), kWidth, kHeight, kWidth * 3), TVC_OK);

    tvc_result r;
    std::memset(&r, 0xcd, sizeof r);
    const tvc_result untouched = r;
    {
        Fault f(entry, t.kind);
        st = tvc_choose(s.get(), &r);
    }
    EXPECT_EQ(st, want("tvc_choose"));
    if (st != TVC_OK) {
        EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0) << "result written";
        ASSERT_EQ(tvc_choose(s.get(), &r), TVC_OK);
    }
    EXPECT_GE(r.count, 2u);

    std::vector<uint8_t> out(kWidth * kHeight, 0xee);
    {
        Fault f(entry, t.kind);
        st = tvc_map_rows(s.get(), pixels.data(), kHeight, kWidth * 3, out.data(), kWidth);
    }
    EXPECT_EQ(st, want("tvc_map_rows"));
    if (st != TVC_OK) {
        EXPECT_EQ(out, std::vector<uint8_t>(kWidth * kHeight, 0xee)) << "indices written";
        ASSERT_EQ(tvc_map_rows(s.get(), pixels.data(), kHeight, kWidth * 3, out.data(), kWidth), TVC_OK);
    }
    for (uint8_t index : out) EXPECT_LT(index, r.count);

    const char* text;
    {
        Fault f(entry, t.kind);
        text = tvc_status_text(TVC_E_SIZE);
    }
    EXPECT_STREQ(text, at == "tvc_status_text" ? "unknown error" : tvc_status_text(TVC_E_SIZE));
    {
        Fault f(entry, t.kind);
        text = tvc_method_name(TVC_METHOD_CHOSEN);
    }
    EXPECT_STREQ(text, at == "tvc_method_name" ? "unknown" : "chosen");
    {
        Fault f(entry, t.kind);
        text = tvc_dither_name(TVC_DITHER_NONE);
    }
    EXPECT_STREQ(text, at == "tvc_dither_name" ? "unknown" : "none");

    // Closing frees the session even when something throws inside it (the
    // sanitizer build reports a leak otherwise).
    {
        Fault f(entry, t.kind);
        tvc_close(s.release());
        EXPECT_EQ(g_thrown, at == "tvc_close" ? 1 : 0);
    }
}

constexpr const char* kEntries[] = {"tvc_default_options", "tvc_open",          "tvc_needs_scan",
                                    "tvc_scan_rows",       "tvc_start_picture", "tvc_choose",
                                    "tvc_map_rows",        "tvc_status_text",   "tvc_method_name",
                                    "tvc_dither_name",     "tvc_close"};

TEST(ColourFaults, EveryKindThrownInEveryEntryComesBackAsItsStatus) {
    for (const char* entry : kEntries)
        for (const Thrown& t : kThrown) RunThrough(entry, t);
}

// The seam reaches every entry: each throws once when it is the target (a
// name the library does not call would leave the table above proving
// nothing for it).
TEST(ColourFaults, TheSeamFiresInEachEntry) {
    const std::vector<uint8_t> pixels = Pixels();
    for (const char* entry : kEntries) {
        SCOPED_TRACE(entry);
        Fault f(entry, Kind::kInt);
        // Each call once; a call the seam threw in is made again without it,
        // so that the next ones have what they need.
        auto call = [](auto&& fn) {
            const int before = g_thrown;
            fn();
            if (g_thrown == before) return;
            tvc::fault_hook = nullptr;
            fn();
            tvc::fault_hook = Throw;
        };
        tvc_options o;
        tvc_session* s = nullptr;
        tvc_result r;
        std::vector<uint8_t> out(kWidth * kHeight);
        uint32_t needed = 0;
        call([&] { tvc_default_options(&o); });
        call([&] { (void)tvc_open(&o, kWidth, kHeight, &s); });
        ASSERT_NE(s, nullptr);
        call([&] { (void)tvc_needs_scan(s, &needed); });
        call([&] { (void)tvc_scan_rows(s, pixels.data(), kWidth, kHeight, kWidth * 3); });
        call([&] { (void)tvc_start_picture(s, kWidth, kHeight); });
        call([&] { (void)tvc_choose(s, &r); });
        call([&] { (void)tvc_map_rows(s, pixels.data(), kHeight, kWidth * 3, out.data(), kWidth); });
        call([&] { (void)tvc_status_text(TVC_OK); });
        call([&] { (void)tvc_method_name(0); });
        call([&] { (void)tvc_dither_name(0); });
        tvc_close(s);
        EXPECT_EQ(g_thrown, 1);
    }
}

TEST(ColourFaults, TheInternalFailureHasItsOwnText) {
    EXPECT_STRNE(tvc_status_text(TVC_E_INTERNAL), tvc_status_text(12345));
    EXPECT_STRNE(tvc_status_text(TVC_E_INTERNAL), tvc_status_text(TVC_E_MEMORY));
}

}  // namespace
