// CSV tables: values written read back to the same bits, through Orvex and
// through the C library's strtod (what other programs see), and the block
// reader and the line-by-line reader giving the same tables and messages.
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "io/csv.h"
#include "io/text_input.h"

namespace {

class Csv : public InterpTest {
public:
    std::string path;
    void SetUp() override {
        InterpTest::SetUp();
        path = ::testing::TempDir() + "orvex_csv_" + std::to_string(getpid()) + ".csv";
    }
    void TearDown() override {
        orvex::SetTextInputForTest(true, 0);
        std::remove(path.c_str());
        InterpTest::TearDown();
    }
    void Put(const std::string &bytes) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string Get() {
        std::string s;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return s;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    }
    // Writes t as CSV to the file and reads it back as type.
    void WriteRead(Tensor *t, int type, Tensor *back) {
        Tcl_Channel c = Tcl_OpenFileChannel(interp, path.c_str(), "w", 0666);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(orvex::WriteCsv(interp, t, c), TCL_OK) << Result();
        ASSERT_EQ(Tcl_Close(interp, c), TCL_OK);
        c = Tcl_OpenFileChannel(interp, path.c_str(), "r", 0);
        ASSERT_NE(c, nullptr);
        orvex::CsvOptions opts;
        opts.type = type;
        ASSERT_EQ(orvex::ReadCsvChannel(interp, back, c, opts), TCL_OK) << Result();
        Tcl_Close(nullptr, c);
    }
};

template <class T, class B>
T FromBits(B b) {
    T v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Random bit patterns of every class, the edges of the type, powers of ten
// and their neighbours, and values whose shortest form is short.
template <class T>
std::vector<T> Values() {
    std::vector<T> v;
    std::mt19937_64 g(sizeof(T));
    for (int i = 0; i < 200000; i++) {
        if constexpr (sizeof(T) == 8) v.push_back(FromBits<T>(g()));
        else v.push_back(FromBits<T>(static_cast<uint32_t>(g())));
    }
    using L = std::numeric_limits<T>;
    for (T s : {T(0), -T(0), L::infinity(), -L::infinity(), L::quiet_NaN(), L::min(), L::max(), -L::max(),
                L::denorm_min(), -L::denorm_min(), T(0.1), T(1) / T(3), std::ldexp(T(1), -24)})
        v.push_back(s);
    for (int k = L::min_exponent10 - 8; k <= L::max_exponent10; k++) {
        T p = static_cast<T>(std::pow(10.0, k));
        v.push_back(p);
        v.push_back(std::nextafter(p, T(0)));
        v.push_back(std::nextafter(p, L::infinity()));
    }
    for (int i = 0; i < 20000; i++) v.push_back(static_cast<T>(static_cast<double>(g() % 100000) / 1000.0));
    // Floats whose shortest form, read as a double, narrows to a neighbour.
    if constexpr (sizeof(T) == 4)
        for (uint32_t b : {0x15ae43fdu, 0x95ae43fdu}) v.push_back(FromBits<T>(b));
    return v;
}

template <class T>
void CheckRoundTrip(Csv &fx, int type) {
    std::vector<T> v = Values<T>();
    Tensor t = InterpTest::Make(type, {static_cast<int>(v.size())});
    t.data = v.data();
    Tensor back{};
    fx.WriteRead(&t, type, &back);
    ASSERT_EQ(back.order, 2);
    ASSERT_EQ(back.dims[0], static_cast<int>(v.size()));
    ASSERT_EQ(back.dims[1], 1);
    const T *r = static_cast<const T *>(back.data);
    const std::string text = fx.Get();
    const char *p = text.c_str();
    for (size_t i = 0; i < v.size(); i++) {
        // The C library's reading of the line: the whole line is the number.
        char *end;
        const double c = std::strtod(p, &end);
        ASSERT_EQ(*end, '\n') << "line " << i + 1;
        const std::string line(p, static_cast<size_t>(end - p));
        p = end + 1;
        if (std::isnan(v[i])) {
            EXPECT_TRUE(std::isnan(r[i]) && std::isnan(c)) << line;
            continue;
        }
        EXPECT_EQ(std::memcmp(&r[i], &v[i], sizeof(T)), 0) << line << " read back as " << r[i];
        const T cs = static_cast<T>(c);
        EXPECT_EQ(std::memcmp(&cs, &v[i], sizeof(T)), 0) << line << " read by strtod as " << c;
    }
    Orvex_FreeData(&back);
}

TEST_F(Csv, DoublesReadBackToTheSameBitsHereAndInStrtod) { CheckRoundTrip<double>(*this, TENSOR_DOUBLE); }
TEST_F(Csv, FloatsReadBackToTheSameBitsHereAndInStrtod) { CheckRoundTrip<float>(*this, TENSOR_FLOAT); }

TEST_F(Csv, IntegersAsDecimalIntegers) {
    int32_t iv[] = {INT32_MIN, -1, 0, 7, INT32_MAX};
    uint32_t uv[] = {0, 1, 2147483648u, 4294967295u};
    Tensor ti = Make(TENSOR_INT, {5});
    ti.data = iv;
    Tensor back{};
    WriteRead(&ti, TENSOR_INT, &back);
    EXPECT_EQ(Get(), "-2147483648\n-1\n0\n7\n2147483647\n");
    EXPECT_EQ(std::memcmp(back.data, iv, sizeof iv), 0);
    Orvex_FreeData(&back);
    Tensor tu = Make(TENSOR_UNSIGNED, {2, 2});
    tu.data = uv;
    WriteRead(&tu, TENSOR_UNSIGNED, &back);
    EXPECT_EQ(Get(), "0,1\n2147483648,4294967295\n");
    EXPECT_EQ(std::memcmp(back.data, uv, sizeof uv), 0);
    Orvex_FreeData(&back);
}

// Reads the bytes through a channel configured by config, once line by
// line and with block reading at several buffer sizes; every way must give
// the same table or message, and a table leaves the channel at its end.
TEST_F(Csv, BlockAndLineReadingAgree) {
    const std::string inputs[] = {
        "1,2,3\n4,5,6\n",
        "1,2,3\r\n4,5,6\r\n\r\n  \n",
        "1;2\n3;4",
        "h\xe9\n\"1\" , \" 2 \"\n3,4\n",
        "1,2\n3,x\xe9\n",
        "1,2\n3\n",
        "1,2\n\n3,4\n",
        "1,\"2\n",
        "0x10,1e5,-0,nan,-inf\n" + std::string(3000, ' ') + "1,2,3,4,5\n",
        std::string(5000, '7') + ",1\n2,3\n",
        "",
        "\n\n",
    };
    const char *configs[] = {"-translation auto", "-translation lf", "-translation crlf",
                             "-translation binary", "-encoding iso8859-1", "-encoding utf-8",
                             "-blocking 0"};
    for (const std::string &bytes : inputs) {
        Put(bytes);
        for (const char *config : configs) {
            for (const char *opts : {"", "-skip 1", "-separator ; -type int"}) {
                std::string script = "set f [open {" + path + "} r]; fconfigure $f " + config +
                                     "; set r [list [catch {orvex::create x -initchannel $f -format csv " + opts +
                                     "} m] $m]; if {[orvex::exists x]} { lappend r [x dimensions] [x] "
                                     "[eof $f] [read $f]; rename x {} }; close $f; set r";
                orvex::SetTextInputForTest(false, 0);
                const std::string slow = Eval(script);
                for (int capacity : {16, 100, 0}) {
                    orvex::SetTextInputForTest(true, capacity);
                    EXPECT_EQ(Eval(script), slow) << "[" << bytes << "] " << config << " " << opts << " capacity "
                                                  << capacity;
                }
                orvex::SetTextInputForTest(true, 0);
            }
        }
    }
}

}  // namespace
