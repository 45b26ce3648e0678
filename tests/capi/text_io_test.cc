// The fast text paths of the file and image readers and of the ASCII writer
// against the slow ones: value lines formatted as printf formats them,
// numbers parsed as Tcl parses them, and block reading of channels that
// gives the same values, messages, channel position and following bytes as
// reading byte by byte or line by line.
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "io/raw_io.h"
#include "io/text_input.h"
#include "io/number_text.h"

namespace {

std::string Printf(double v, bool single) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, single ? "%15.8g\n" : "%25.17g\n", v);
    return std::string(buf, static_cast<size_t>(n));
}

std::string Formatted(double v, bool single) {
    char buf[orvex::kMaxValueLine];
    int n = orvex::FormatValueLine(buf, v, single);
    return std::string(buf, static_cast<size_t>(n));
}

double FromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
float FloatFromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Values of every class: random bit patterns (all exponents, subnormals,
// NaNs with any payload and sign), signed zeros and infinities, powers of
// ten and their neighbours, integers, halfway-looking decimals.
std::vector<double> ValueSet(bool single) {
    std::vector<double> v;
    std::mt19937_64 g(single ? 11 : 7);
    for (int i = 0; i < 300000; i++) {
        if (single) v.push_back(static_cast<double>(FloatFromBits(static_cast<uint32_t>(g()))));
        else v.push_back(FromBits(g()));
    }
    const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, -NAN, DBL_MIN, DBL_MAX, -DBL_MAX,
                               DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN / 3, FLT_MIN, FLT_MAX, FLT_TRUE_MIN,
                               0.1, 0.5, 1.5, 1e21, 1e-5, 9.5, 0.30000000000000004, 123456789012345678.0};
    for (double d : specials) v.push_back(d);
    for (int k = -325; k <= 308; k++) {
        double p = std::pow(10.0, k);
        v.push_back(p);
        v.push_back(-p);
        v.push_back(std::nextafter(p, 0.0));
        v.push_back(std::nextafter(p, INFINITY));
    }
    for (int64_t i = -2000; i <= 2000; i++) v.push_back(static_cast<double>(i));
    for (int k = 0; k < 64; k++) {
        v.push_back(std::ldexp(1.0, k));
        v.push_back(std::ldexp(1.0, k) - 1);
        v.push_back(std::ldexp(1.0, -k));
    }
    for (int i = 0; i < 20000; i++) {
        // Short decimals: many digits of their %.17g are exact zeros.
        v.push_back(static_cast<double>(g() % 100000) / std::pow(10.0, static_cast<int>(g() % 12)));
    }
    if (single)
        for (double &d : v) d = static_cast<double>(static_cast<float>(d));
    return v;
}

TEST(ValueLines, FormattedExactlyAsPrintfFormatsThem) {
    for (int single = 0; single < 2; single++) {
        int mismatches = 0;
        for (double d : ValueSet(single)) {
            std::string want = Printf(d, single), got = Formatted(d, single);
            if (want != got && ++mismatches <= 10)
                ADD_FAILURE() << "bits " << std::hex << Bits(d) << ": printf [" << want << "] got [" << got << "]";
        }
        EXPECT_EQ(mismatches, 0) << (single ? "float" : "double");
    }
}

// The slow reader's conversion of one line: a Tcl list of one item,
// converted with Tcl_GetDouble or Tcl_GetInt.
class NumberText : public InterpTest {
public:
    bool TclDouble(const std::string &line, double *v) {
        Tcl_Size argc;
        const char **argv;
        if (Tcl_SplitList(interp, line.c_str(), &argc, &argv) != TCL_OK) return false;
        bool ok = argc == 1 && Tcl_GetDouble(interp, argv[0], v) == TCL_OK;
        Tcl_Free(reinterpret_cast<char *>(argv));
        return ok;
    }
    bool TclInt(const std::string &line, int *v) {
        Tcl_Size argc;
        const char **argv;
        if (Tcl_SplitList(interp, line.c_str(), &argc, &argv) != TCL_OK) return false;
        bool ok = argc == 1 && Tcl_GetInt(interp, argv[0], v) == TCL_OK;
        Tcl_Free(reinterpret_cast<char *>(argv));
        return ok;
    }
    // Every line the fast parser accepts, Tcl accepts with the same bits.
    // Returns whether the fast parser accepted it.
    bool CheckDouble(const std::string &line) {
        double fast = 0, slow = 0;
        if (!orvex::ParsePlainDouble(line.data(), line.data() + line.size(), &fast)) return false;
        EXPECT_TRUE(TclDouble(line, &slow)) << "[" << line << "] " << Result();
        EXPECT_EQ(Bits(fast), Bits(slow)) << "[" << line << "] fast " << fast << " Tcl " << slow;
        return true;
    }
    bool CheckInt(const std::string &line) {
        int fast = 0, slow = 0;
        if (!orvex::ParsePlainInt(line.data(), line.data() + line.size(), &fast)) return false;
        EXPECT_TRUE(TclInt(line, &slow)) << "[" << line << "] " << Result();
        EXPECT_EQ(fast, slow) << "[" << line << "]";
        return true;
    }
};

TEST_F(NumberText, PlainDoublesParseToTclsValues) {
    std::mt19937_64 g(3);
    char buf[64];
    // What the writer writes is always taken by the fast parser.
    for (double d : ValueSet(false)) {
        if (!std::isfinite(d)) continue;
        std::string line = Printf(d, false);
        line.pop_back();
        EXPECT_TRUE(CheckDouble(line)) << line;
    }
    // Other precisions and spellings; a decline is fine, a different value
    // is not.
    const char *formats[] = {"%.1g", "%.3g", "%.9g", "%.15g", "%.16g", "%.20g", "%.25e", "%.40e",
                             "%f",   "%.0f", "%+.12e", "%.17G", " %g\t", "%.30f"};
    for (int i = 0; i < 200000; i++) {
        double d = FromBits(g());
        if (i % 3 == 0) d = static_cast<double>(g() % 2000000) - 1e6;
        if (!std::isfinite(d)) continue;
        std::snprintf(buf, sizeof buf, formats[i % (sizeof formats / sizeof *formats)], d);
        CheckDouble(buf);
    }
    const char *edge[] = {"-0", "+0", "0", "-0.0", "0.", ".5", "-.5", "+.5", "5.", "1e5", "1E+05", "1e-05",
                          "00.5", "012", "08", "0x10", "0o7", "0b1", "1_0", "Inf", "-Infinity", "NaN", "nan",
                          "1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062327e-324",
                          "2.4703282292062328e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
                          "1.7976931348623158e308", "1.7976931348623159e308", "9007199254740993",
                          "123456789012345678", "1234567890123456789", "99999999999999999999",
                          "0.000000000000000000000000000000000000001",
                          "1.00000000000000011102230246251565404236316680908203125",
                          "1.00000000000000011102230246251565404236316680908203124", "1e", "1e+", "e5", ".",
                          "-", "+", "", "  ", "1.5.", "1..5", "--1", "+-1", "1 2", "{1}", "1\v", "\f1\r",
                          "1e00001", "1e0000", "1e99999", " 7 ", "\t-3.25e2\t"};
    for (const char *s : edge) CheckDouble(s);
    // Integers to Tcl: "-0" is the integer 0, so it reads as 0.0, not -0.0.
    double v;
    const char *negZero = "-0", *negZeroPoint = "-0.0";
    ASSERT_TRUE(orvex::ParsePlainDouble(negZero, negZero + 2, &v));
    EXPECT_EQ(Bits(v), Bits(0.0));
    ASSERT_TRUE(orvex::ParsePlainDouble(negZeroPoint, negZeroPoint + 4, &v));
    EXPECT_EQ(Bits(v), Bits(-0.0));
}

TEST_F(NumberText, PlainIntegersParseToTclsValues) {
    std::mt19937_64 g(5);
    char buf[64];
    for (int i = 0; i < 200000; i++) {
        int64_t x;
        switch (i % 4) {
        case 0: x = static_cast<int32_t>(g()); break;
        case 1: x = static_cast<int64_t>(g() % 0x200000000ull) - 0x100000000ll; break;  // around +-2^32
        case 2: x = static_cast<int64_t>(g() % 2001) - 1000; break;
        default: x = static_cast<int64_t>(g() >> (g() % 64)) * ((g() & 1) ? 1 : -1); break;
        }
        std::snprintf(buf, sizeof buf, (i & 8) ? "%+lld" : "%lld", static_cast<long long>(x));
        bool taken = CheckInt(buf);
        // The range Tcl_GetInt takes: from -4294967295 under Tcl 8.6, from
        // -2147483648 under Tcl 9, up to 4294967295.
        if (x >= orvex::kTclIntLowest && x <= 4294967295ll) {
            EXPECT_TRUE(taken) << buf;
        }
    }
    const char *edge[] = {"4294967295", "4294967296", "-4294967295", "-4294967296", "2147483648", "-2147483649",
                          "18446744073709551615", "0", "-0", "+0", "00", "007", "08", "0x7f", "0o17", "0b101",
                          "1.0", "1e3", " 12 ", "\t-5\r", "", " ", "-", "+", "1 2", "{3}", "1_000", "٣"};
    for (const char *s : edge) CheckInt(s);
}

// ---- channels ----------------------------------------------------------------

// Reading files and reflected channels through scripts, once with block
// reading and once byte by byte / line by line, and comparing everything a
// script can see afterwards.
class BlockReading : public InterpTest {
public:
    std::string path;
    void SetUp() override {
        InterpTest::SetUp();
        path = ::testing::TempDir() + "orvex_text_io_" + std::to_string(getpid()) + ".t";
        // A read-only channel over a string that delivers at most `chunk`
        // bytes per device read and counts the reads.
        ASSERT_EQ(Eval(R"tcl(
            namespace eval strchan {
                variable data; variable pos; variable chunk; variable reads 0
                proc handler {cmd chan args} {
                    variable data; variable pos; variable chunk; variable reads
                    switch -- $cmd {
                        initialize { return {initialize finalize watch read} }
                        read {
                            incr reads
                            # (no min(): this interpreter has no init.tcl)
                            set n [lindex $args 0]
                            if {$n > $chunk($chan)} { set n $chunk($chan) }
                            set s [string range $data($chan) $pos($chan) [expr {$pos($chan) + $n - 1}]]
                            incr pos($chan) [string length $s]
                            return $s
                        }
                        finalize { unset data($chan) pos($chan) chunk($chan) }
                    }
                }
                proc open {bytes n} {
                    variable data; variable pos; variable chunk
                    set c [chan create read [namespace current]::handler]
                    set data($c) $bytes; set pos($c) 0; set chunk($c) $n
                    return $c
                }
            }
            # Two reads in a row, then everything a script can see.
            proc readTwice {f} {
                set r {}
                foreach name {rt_a rt_b} {
                    lappend r [catch {orvex::create $name -initchannel $f} m] $m
                    if {[info commands $name] ne ""} {
                        lappend r [$name type] [$name dimensions] [$name]
                        rename $name {}
                    }
                    lappend r [tell $f] [eof $f]
                }
                foreach o {-translation -encoding -eofchar -buffersize -blocking} { lappend r [fconfigure $f $o] }
                # Tcl 9: the channel's profile comes back too, and the rest
                # is read as Tcl 8.6 reads it (the default profile would
                # refuse some of these bytes).
                if {![catch {fconfigure $f -profile} p]} {
                    lappend r $p
                    fconfigure $f -profile tcl8
                }
                lappend r [read $f] [tell $f] [eof $f]
            }
        )tcl").rfind("ERROR", 0), std::string::npos);
    }
    void TearDown() override {
        orvex::SetTextInputForTest(true, 0);
        std::remove(path.c_str());
        InterpTest::TearDown();
    }
    void Put(const std::string &bytes) {
        Tcl_Channel c = Tcl_OpenFileChannel(interp, path.c_str(), "w", 0666);
        ASSERT_NE(c, nullptr);
        Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
        Tcl_Write(c, bytes.data(), static_cast<int>(bytes.size()));
        Tcl_Close(nullptr, c);
    }
    static std::string Quote(const std::string &bytes) {
        std::string q;
        char b[8];
        for (unsigned char c : bytes) {
            std::snprintf(b, sizeof b, "\\x%02x", c);
            q += b;
        }
        return q;
    }
    std::string Run(bool fast, int capacity, const std::string &script) {
        orvex::SetTextInputForTest(fast, capacity);
        std::string r = Eval(script);
        orvex::SetTextInputForTest(true, 0);
        return r;
    }
    // The file read with the given channel configuration.
    void CompareFile(const std::string &bytes, const std::string &config, int capacity) {
        Put(bytes);
        std::string script = "set f [open {" + path + "} r]; fconfigure $f " + config +
                             "; set r [readTwice $f]; close $f; set r";
        std::string slow = Run(false, capacity, script);
        std::string fast = Run(true, capacity, script);
        EXPECT_EQ(fast, slow) << "input [" << Quote(bytes) << "] config " << config << " capacity " << capacity;
    }
    // The same bytes through a channel that delivers `chunk` bytes per
    // device read, with everything a script sees compared.  How many device
    // reads each reader makes is not: the block reader asks for whole
    // buffers and Tcl's own line reader for what is left of one.
    void CompareChunked(const std::string &bytes, const std::string &config, int chunk) {
        std::string script = "set f [strchan::open \"" + Quote(bytes) + "\" " + std::to_string(chunk) +
                             "]; fconfigure $f " + config + "; set r [readTwice $f]; close $f; set r";
        std::string slow = Run(false, 0, script);
        std::string fast = Run(true, 0, script);
        ASSERT_EQ(slow.rfind("ERROR", 0), std::string::npos) << slow;
        EXPECT_EQ(fast, slow) << "input [" << Quote(bytes) << "] config " << config << " chunk " << chunk;
    }
};

std::string Replace(std::string s, const std::string &eol) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += eol;
        else out += c;
    }
    return out;
}

std::string DoubleLines(int n, uint64_t seed) {
    std::mt19937_64 g(seed);
    std::string s;
    for (int i = 0; i < n; i++) {
        double d = (static_cast<double>(g() % 1000000) / 1e6 - 0.5) * std::pow(10.0, static_cast<int>(g() % 40) - 20);
        s += Printf(d, false);
    }
    return s;
}

// Files with tensors and images, each followed by more: a second tensor, a
// binary tensor (bytes 13 and 10 in it), text.
std::vector<std::string> TextInputs() {
    std::string binInt = std::string("T05") + std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8) +
                         std::string("\x0d\x0a\x00\x00\x0a\x0d\x00\x00", 8);
    std::vector<std::string> v = {
        "T002\n2\n3\n" + DoubleLines(6, 1) + "T041\n2\n7\n-8\ntail text\n",
        "T001\n40\n" + DoubleLines(40, 2) + "T000\n  2.5  \n",
        "T021\n3\n" "     0.10000000\n" "  -104.94801\n" "1e39\n" "rest",
        "T041\n9\n 0x10\n{5}\n+7\n4294967295\n-0\n012\n  -12  \n\"3\"\n-4294967295\nT000\n1.5\n",
        "T061\n4\n256\n-1\n511\n0o17\n",
        "T081\n3\n65535\n-1\n65536\nT101\n2\n4294967295\n-1\nend\n",
        "T001\n3\n1\n\n2\n",
        "T001\n3\n1\n1 2\n3\n",
        "T001\n3\n1\n{1\n3\n",
        "T001\n2\n1\nabc\nT040\n5\n",
        "T001\n2\n1\n\xc3\xa9\n",
        "T001\n2\n1\n1\xff\n",
        "T000\n1e400\nT000\n4.9e-324\nT000\n-0\n",
        "T000\n" + std::string(100, ' ') + "1.25\nT040\n3\n",
        "T001\n3\n1\n2\n3",  // no line end after the last value
        "T040\n5\n" + binInt + "after",
        "T040\n5\n\x1atrailing\n",
        "T001\n2\n1\n\x1a" "2\n",
        "P2\n# comment\n3 2\n255\n0 128 255\n1 2 3\nrest\n",
        "P2 2 1 15\n0 15",
        "P2 1 1 1000 500\nT040\n6\n",
        "P3\n1 1\n255\n10 20 30\nrest",
        "P3 2 1 9 1 2 3 4 5",
        "P1\n3 2\n101\n0 1 0\nrest",
        "P1 2 2 1#c\n0 1 1 T040\n2\n",
        "P1 2 1 12",
        "P2 2 1 15 1 x",
        "P2 2 1 15 1\n# comment to the end",
        "P2 2 1 15 1 2\x1a" "3",
        "P2\n3 3\n255\n" + std::string("1 2 3 4 5 6 7 8 9\n") + "P1 1 1 0",
        "P5 2 1 255\n\x0d\x0a" "T040\n1\n",
    };
    return v;
}

TEST_F(BlockReading, SameResultsPositionsAndFollowingBytesAsTheSlowReaders) {
    const char *translations[] = {"auto", "lf", "cr", "crlf", "binary"};
    const int bufsizes[] = {1, 2, 3, 7, 4096};
    const int capacities[] = {0, 5, 16};
    long startsBefore = orvex::TextInputStarts();
    for (const std::string &base : TextInputs()) {
        for (const char *eol : {"\n", "\r\n", "\r"}) {
            std::string bytes = Replace(base, eol);
            for (const char *tr : translations)
                for (int bs : bufsizes)
                    for (int cap : capacities)
                        CompareFile(bytes, std::string("-translation ") + tr + " -buffersize " + std::to_string(bs) +
                                               " -eofchar \x1a", cap);
        }
    }
    // The block reader was in use (the comparison is not between two slow
    // readers).
    EXPECT_GT(orvex::TextInputStarts() - startsBefore, 1000);
}

TEST_F(BlockReading, TruncatedInputsFailAndStopWhereTheSlowReadersDo) {
    const std::string bases[] = {
        "T002\n2\n2\n1.5\n-2.25\nnext\n",
        "T041\n3\n10\n20\n30\n",
        "P2\n# c\n2 2\n15\n0 15\n7 8\n",
        "P3 1 1 255\n1 2 3\n",
        "P1 3 1\n1#x\n01\n",
    };
    for (const std::string &base : bases)
        for (const char *eol : {"\n", "\r\n"})
            for (size_t n = 0; n <= Replace(base, eol).size(); n++)
                for (const char *tr : {"auto", "lf", "crlf"})
                    for (int bs : {1, 3, 4096})
                        CompareFile(Replace(base, eol).substr(0, n),
                                    std::string("-translation ") + tr + " -buffersize " + std::to_string(bs), 0);
}

TEST_F(BlockReading, OtherEncodingsAndReadWriteChannels) {
    for (const std::string &base : TextInputs())
        for (const char *enc : {"iso8859-1", "utf-8", "utf-16", "shiftjis", "binary"})
            CompareFile(Replace(base, "\r\n"), std::string("-encoding ") + enc, 0);
    // A channel open for both directions keeps its output translation.
    Put("T040\n5\nrest\n");
    std::string script = "set f [open {" + path + "} r+]; fconfigure $f -translation {auto crlf}; "
                         "set r [readTwice $f]; close $f; set r";
    std::string fast = Run(true, 0, script);
    EXPECT_EQ(fast, Run(false, 0, script));
    EXPECT_NE(fast.find("{auto crlf}"), std::string::npos) << fast;
}

TEST_F(BlockReading, ReadsTheDeviceNoFurtherThanTheSlowReaders) {
    for (const std::string &base : TextInputs())
        for (const char *eol : {"\n", "\r\n"})
            for (int chunk : {1, 4, 9, 1000})
                for (const char *tr : {"auto", "lf", "crlf"})
                    CompareChunked(Replace(base, eol), std::string("-translation ") + tr + " -buffersize 5", chunk);
}

TEST_F(BlockReading, LargeFilesAcrossManyBlocks) {
    // More than the default capacity of the block reader and far more than
    // the channel's buffer, with lines straddling every kind of boundary.
    std::string ascii = "T001\n30000\n" + DoubleLines(30000, 9) + "T041\n1\n77\nend";
    std::string pgm = "P2\n300 200\n255\n";
    std::mt19937_64 g(4);
    for (int i = 0; i < 60000; i++) pgm += std::to_string(g() % 256) + ((i % 13 == 12) ? "\n" : " ");
    pgm += "T040\n9\n";
    for (const std::string *s : {&ascii, &pgm})
        for (const char *eol : {"\n", "\r\n"})
            for (const char *config : {"-translation auto", "-translation lf -buffersize 100000",
                                       "-translation crlf -buffersize 33"})
                for (int cap : {0, 4099})
                    CompareFile(Replace(*s, eol), config, cap);
}

// Value lines of a plain file are taken in large blocks and converted in
// pieces; lines the plain number reader refuses, errors, a last line
// without a line end, a "\r" that ends the file and a line longer than a
// block give what the slow readers give.
TEST_F(BlockReading, LargeFilesWithLinesThePlainReaderRefuses) {
    auto withLines = [](int n, std::vector<std::pair<int, std::string>> lines) {
        std::string s = DoubleLines(n, 11), out = "T001\n" + std::to_string(n) + "\n";
        size_t at = 0;
        for (int i = 0; i < n; i++) {
            const size_t end = s.find('\n', at);
            std::string line = s.substr(at, end - at);
            for (const auto &l : lines)
                if (l.first == i) line = l.second;
            out += line + "\n";
            at = end + 1;
        }
        return out;
    };
    const std::string inputs[] = {
        withLines(20000, {{10, "0x10"}, {3000, "{1.5}"}, {9000, " 2 "}, {19999, "-0"}}) + "T041\n1\n77\nend\n",
        withLines(20000, {{3000, "0x10"}, {12000, "abc"}, {15000, "1 2"}}) + "T040\n2\n",
        withLines(20000, {{7000, ""}}),
        withLines(20000, {}).substr(0, withLines(20000, {}).size() - 1),
        withLines(20000, {{4, "1e400"}, {5, "\xc3\xa9"}, {6, "1\xff"}, {17000, "nan"}}) + "\r",
    };
    const long before = orvex::RawTransfers();
    for (const std::string &base : inputs)
        for (const char *eol : {"\n", "\r\n", "\r"})
            for (const char *config : {"-translation auto", "-translation lf", "-translation cr",
                                       "-translation auto -encoding iso8859-1"})
                CompareFile(Replace(base, eol), config, 0);
    EXPECT_GT(orvex::RawTransfers() - before, 30);
    CompareFile("T001\n5000\n" + std::string(9000000, ' ') + DoubleLines(5000, 12) + "tail", "-translation auto", 0);
}

}  // namespace
