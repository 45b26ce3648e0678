// Large binary blocks between storage and plain files: which channels are
// read and written past their buffer, and that every other channel still
// gives the bytes its own reads give.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "io/channel_io.h"
#include "io/raw_io.h"

namespace {

class RawIo : public InterpTest {
public:
    std::string path;
    void SetUp() override {
        InterpTest::SetUp();
        path = ::testing::TempDir() + "orvex_raw_io_" + std::to_string(getpid()) + ".bin";
    }
    void TearDown() override {
        std::remove(path.c_str());
        InterpTest::TearDown();
    }
    Tcl_Channel Open(const char *mode, const std::vector<std::pair<const char *, const char *>> &options = {}) {
        Tcl_Channel c = Tcl_OpenFileChannel(interp, path.c_str(), mode, 0666);
        EXPECT_NE(c, nullptr) << Result();
        for (const auto &o : options) EXPECT_EQ(Tcl_SetChannelOption(interp, c, o.first, o.second), TCL_OK);
        return c;
    }
};

TEST_F(RawIo, LargeTensorsGoPastTheBufferOfAPlainFileOnly) {
    struct Case {
        int n;
        int binary;
        long taken;  // transfers past the buffer: the write and the read
    };
    const Case cases[] = {
        {100000, 1, 2},  // 800 kB of data
        {1000, 1, 0},    // 8 kB: through the buffer
        {100000, 0, 2},  // the ASCII variant's text: formatted, then parsed, in large blocks
        {1000, 0, 0},    // a short text: through the buffer
    };
    for (const Case &c : cases) {
        Tensor t = Make(TENSOR_DOUBLE, {c.n});
        ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
        double *p = static_cast<double *>(t.data);
        for (int i = 0; i < c.n; i++) p[i] = i * 0.25 - 7;
        const long before = orvex::RawTransfers();
        Tcl_Channel w = Open("w");
        ASSERT_EQ(OrvexWrite(interp, &t, w, c.binary), TCL_OK) << Result();
        ASSERT_EQ(Tcl_Close(interp, w), TCL_OK);
        Tcl_Channel r = Open("r");
        Tensor back{};
        ASSERT_EQ(OrvexRead(interp, &back, r), TCL_OK) << Result();
        Tcl_Close(nullptr, r);
        EXPECT_EQ(orvex::RawTransfers() - before, c.taken) << c.n << " " << c.binary;
        ASSERT_EQ(back.order, 1);
        ASSERT_EQ(back.dims[0], c.n);
        EXPECT_EQ(std::memcmp(back.data, t.data, sizeof(double) * c.n), 0);
        Orvex_FreeData(&back);
        Orvex_FreeData(&t);
    }
}

// A block read from a file holding line ends and an end-of-file character
// gives the bytes that the channel's own reads give under each
// configuration; only a channel that passes bytes unchanged is read past its
// buffer.
TEST_F(RawIo, ChannelsThatChangeOrStopAtBytesReadThroughTheirBuffer) {
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>("ab\r\ncd\n"[i % 7]);
    data[150000] = '\x1a';
    {
        Tcl_Channel w = Open("w", {{"-translation", "binary"}});
        ASSERT_EQ(Tcl_Write(w, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
        Tcl_Close(nullptr, w);
    }
    struct Case {
        std::vector<std::pair<const char *, const char *>> options;
        bool taken;
    };
    const Case cases[] = {
        {{{"-translation", "binary"}}, true},
        {{{"-translation", "binary"}, {"-eofchar", "\x1a"}}, false},
        {{{"-translation", "auto"}, {"-encoding", "binary"}}, false},
        {{{"-translation", "binary"}, {"-blocking", "0"}}, false},
    };
    for (const Case &c : cases) {
        std::string want(data.size(), '\0');
        Tcl_Channel ref = Open("r", c.options);
        int wantLen = 0;
        for (int r; (r = Tcl_Read(ref, &want[wantLen], static_cast<int>(want.size()) - wantLen)) > 0;) wantLen += r;
        Tcl_Close(nullptr, ref);
        want.resize(static_cast<size_t>(wantLen));

        Tcl_Channel ch = Open("r", c.options);
        // A little read first, so that the channel holds buffered input.
        char first[10];
        ASSERT_EQ(Tcl_Read(ch, first, sizeof first), 10);
        std::string got(data.size(), '\0');
        std::memcpy(&got[0], first, sizeof first);
        const long before = orvex::RawTransfers();
        const uint64_t n = orvex::ReadBlock(ch, &got[sizeof first], got.size() - sizeof first);
        EXPECT_EQ(orvex::RawTransfers() - before, c.taken ? 1 : 0) << c.options.back().first;
        got.resize(sizeof first + n);
        EXPECT_EQ(got.size(), want.size()) << c.options.back().first;
        EXPECT_TRUE(got == want) << c.options.back().first;  // not EXPECT_EQ: no diff of 200 kB
        Tcl_Close(nullptr, ch);
    }
}

TEST_F(RawIo, OnlyAWriteThatPassesBytesUnchangedGoesPastTheBuffer) {
    const std::string block(100000, '\n');
    struct Case {
        std::vector<std::pair<const char *, const char *>> options;
        orvex::RawResult result;
        size_t fileSize;
    };
    const Case cases[] = {
        {{{"-translation", "binary"}}, orvex::RawResult::kDone, 100000},
        {{{"-translation", "crlf"}, {"-encoding", "binary"}}, orvex::RawResult::kNotTaken, 0},
        {{{"-translation", "binary"}, {"-blocking", "0"}}, orvex::RawResult::kNotTaken, 0},
    };
    for (const Case &c : cases) {
        Tcl_Channel w = Open("w", c.options);
        EXPECT_EQ(orvex::RawWrite(w, block.data(), block.size()), c.result) << c.options.back().first;
        Tcl_Close(nullptr, w);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), c.fileSize) << c.options.back().first;
    }
}

}  // namespace
