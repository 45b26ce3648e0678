// Tensor files through the C interface: writing sections, reading into
// sections, the reader's record contract and failures of the channel.
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/storage.h"
#include "interp_fixture.h"

namespace {

class TensorFile : public InterpTest {
public:
    std::string path;
    void SetUp() override {
        InterpTest::SetUp();
        path = ::testing::TempDir() + "orvex_tensor_file_" + std::to_string(getpid()) + ".t";
    }
    void TearDown() override {
        std::remove(path.c_str());
        InterpTest::TearDown();
    }
    Tcl_Channel Open(const char *mode) {
        Tcl_Channel c = Tcl_OpenFileChannel(interp, path.c_str(), mode, 0666);
        EXPECT_NE(c, nullptr) << Result();
        return c;
    }
    // Writes raw bytes to the file.
    void Put(const std::string &bytes) {
        Tcl_Channel c = Open("w");
        Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
        Tcl_Write(c, bytes.data(), static_cast<int>(bytes.size()));
        Tcl_Close(nullptr, c);
    }
    // Reads the file back into a new record (data owned by the caller).
    int ReadFile(Tensor *t) {
        Tcl_Channel c = Open("r");
        int code = OrvexRead(interp, t, c);
        Tcl_Close(nullptr, c);
        return code;
    }
    static void Fill(Tensor *t) {
        int n = Orvex_NElements(t);
        for (int i = 0; i < n; i++)
            Orvex_SetElemValue(static_cast<char *>(t->data) + i * Orvex_ElemSize(t->type), t->type, i + 1);
    }
    static double At(const Tensor *t, int i) {
        return Orvex_GetElemValue(static_cast<char *>(t->data) + i * Orvex_ElemSize(t->type), t->type);
    }
};

TEST_F(TensorFile, WriteSectionRecordsTheSectionShapeAndTheWholeTensorItsFullShape) {
    Tensor t = Make(TENSOR_SHORT, {3, 1, 4});
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
    Fill(&t);
    struct Case {
        int lo[3], hi[3];
        int order;
        int dims[3];
        double first, last;
        bool readsBack;  // into the same bounds with OrvexReadSection
    };
    // The whole tensor keeps its extent of 1, so its file has order 3 while
    // the whole-tensor section has order 2: the section reader refuses it,
    // exactly as it refuses a 1 x 5 file for a 1 x 5 section.
    const Case cases[] = {
        {{0, 0, 0}, {2, 0, 3}, 3, {3, 1, 4}, 1, 12, false},  // whole tensor
        {{1, 0, 0}, {1, 0, 3}, 1, {4}, 5, 8, true},          // one row
        {{0, 0, 2}, {2, 0, 2}, 1, {3}, 3, 11, true},         // one column
        {{1, 0, 1}, {2, 0, 2}, 2, {2, 2}, 6, 11, true},      // a block
        {{2, 0, 3}, {2, 0, 3}, 0, {}, 12, 12, true},         // one element
    };
    for (int binary = 0; binary < 2; binary++) {
        for (const Case &c : cases) {
            Tcl_Channel ch = Open("w");
            ASSERT_EQ(OrvexWriteSection(interp, &t, c.lo, c.hi, ch, binary), TCL_OK) << Result();
            Tcl_Close(nullptr, ch);
            Tensor r{};
            ASSERT_EQ(ReadFile(&r), TCL_OK) << Result();
            EXPECT_EQ(r.type, TENSOR_SHORT);
            ASSERT_EQ(r.order, c.order);
            for (int i = 0; i < c.order; i++) EXPECT_EQ(r.dims[i], c.dims[i]);
            EXPECT_EQ(At(&r, 0), c.first);
            EXPECT_EQ(At(&r, Orvex_NElements(&r) - 1), c.last);
            // What the section writer wrote, the section reader accepts.
            Tensor d = Make(TENSOR_DOUBLE, {3, 1, 4});
            ASSERT_EQ(Orvex_AllocData(interp, &d), TCL_OK);
            ch = Open("r");
            int code = OrvexReadSection(interp, &d, c.lo, c.hi, ch);
            Tcl_Close(nullptr, ch);
            int idx[3] = {c.hi[0], c.hi[1], c.hi[2]};
            if (c.readsBack) {
                EXPECT_EQ(code, TCL_OK) << Result();
                EXPECT_EQ(Orvex_GetElemValue(Orvex_GetElemPtr(&d, idx), TENSOR_DOUBLE), c.last);
            } else {
                EXPECT_EQ(code, TCL_ERROR);
                EXPECT_EQ(Result(), "Order of tensor section doesn't match order of tensor from file");
            }
            Orvex_FreeData(&d);
            Orvex_FreeData(&r);
        }
    }
    Orvex_FreeData(&t);
}

TEST_F(TensorFile, ReadSectionChecksOrderThenShape) {
    Tensor dst = Make(TENSOR_DOUBLE, {3, 5});
    ASSERT_EQ(Orvex_AllocData(interp, &dst), TCL_OK);
    const int lo[2] = {1, 0}, hi[2] = {1, 4};
    struct Case {
        std::initializer_list<int> dims;
        int code;
        const char *msg;
    };
    const Case cases[] = {
        {{1, 5}, TCL_ERROR, "Order of tensor section doesn't match order of tensor from file"},
        {{5}, TCL_OK, ""},
        {{4}, TCL_ERROR,
         "dimension of index 0 of destination tensor section (=5) is not equal to corresponding dimension of "
         "source tensor section (=4)"},
        {{}, TCL_ERROR, "Order of tensor section doesn't match order of tensor from file"},
    };
    for (const Case &c : cases) {
        Tensor src = Make(TENSOR_INT, c.dims);
        ASSERT_EQ(Orvex_AllocData(interp, &src), TCL_OK);
        Fill(&src);
        Tcl_Channel ch = Open("w");
        ASSERT_EQ(OrvexWrite(interp, &src, ch, 1), TCL_OK);
        Tcl_Close(nullptr, ch);
        Orvex_FreeData(&src);
        long live = orvex::StorageLiveCount();
        ch = Open("r");
        EXPECT_EQ(OrvexReadSection(interp, &dst, lo, hi, ch), c.code);
        Tcl_Close(nullptr, ch);
        EXPECT_EQ(orvex::StorageLiveCount(), live);  // the temporary is gone on every path
        if (c.code != TCL_OK) {
            EXPECT_EQ(Result(), c.msg);
        }
    }
    // The 5-element file went into row 1, converted to double.
    for (int j = 0; j < 5; j++) {
        EXPECT_EQ(At(&dst, 5 + j), j + 1);
        EXPECT_EQ(At(&dst, j), 0);
    }
    // A failing read keeps its own message.
    Put("T0");
    Tcl_Channel ch = Open("r");
    EXPECT_EQ(OrvexReadSection(interp, &dst, lo, hi, ch), TCL_ERROR);
    Tcl_Close(nullptr, ch);
    EXPECT_EQ(Result(), "Could not read magic number of tensor file");
    Orvex_FreeData(&dst);
}

// A channel whose read handler shrinks the destination tensor: the section
// bounds the caller took beforehand no longer fit, and nothing is copied.
TEST_F(TensorFile, ReadSectionRefusesADestinationChangedByTheChannel) {
    ASSERT_EQ(Eval("orvex::create src -initial {1 2 3 4 5 6}; src write {" + path + "}; rename src {}"), "");
    ASSERT_EQ(Eval("orvex::create t -size {6}"), "");
    ASSERT_EQ(Eval(R"(
        set f [open {)" + path + R"(} r]; fconfigure $f -translation binary; set bytes [read $f]; close $f
        proc shrinking {cmd ch args} {
            switch -- $cmd {
                initialize { return {initialize finalize watch read} }
                read {
                    if {[t dimensions] == 6} { t delete 0 {0 1 2} }
                    set part $::bytes; set ::bytes {}; return $part
                }
            }
        }
        set ch [chan create read shrinking]; fconfigure $ch -translation binary; set ch)").substr(0, 2), "rc");
    Tcl_Channel ch = Tcl_GetChannel(interp, Tcl_GetVar(interp, "ch", 0), nullptr);
    ASSERT_NE(ch, nullptr);
    Tensor *t = Orvex_Lookup(interp, "t");
    ASSERT_NE(t, nullptr);
    int lo[1] = {0}, hi[1] = {5};
    EXPECT_EQ(OrvexReadSection(interp, t, lo, hi, ch), TCL_ERROR);
    EXPECT_EQ(Result(), "Tensor was deleted or changed while its section was read");
    EXPECT_EQ(Eval("close $ch; t"), "0.0 0.0 0.0");
}

TEST_F(TensorFile, FailedReadsLeaveNoStorage) {
    Tensor src = Make(TENSOR_DOUBLE, {4, 4});
    ASSERT_EQ(Orvex_AllocData(interp, &src), TCL_OK);
    Fill(&src);
    Tcl_Channel ch = Open("w");
    ASSERT_EQ(OrvexWrite(interp, &src, ch, 1), TCL_OK);
    Tcl_Close(nullptr, ch);
    Orvex_FreeData(&src);
    std::string full;
    {
        Tcl_Channel r = Open("r");
        Tcl_SetChannelOption(nullptr, r, "-translation", "binary");
        char buf[512];
        int n = Tcl_Read(r, buf, sizeof buf);
        full.assign(buf, static_cast<size_t>(n));
        Tcl_Close(nullptr, r);
    }
    const std::string truncated[] = {
        full.substr(0, full.size() - 1),   // binary data cut short
        "T001\n3\n1\n2\n",                 // ASCII values missing
        "T041\n2\nx\n",                    // ASCII value not an integer
        "P5 4 4 255\n\x01\x02",            // grey-map raster cut short
        "P6 2 2 255\n\x01",                // colour raster cut short
        "P4 12 2\n\x01\x02\x03",           // bitmap raster cut short
        "P3 2 1 9 1 2 3 4 5",              // colour samples missing
        "P1 2 2 1 0 1",                    // bitmap pixel missing
    };
    for (const std::string &bytes : truncated) {
        Put(bytes);
        long live = orvex::StorageLiveCount();
        Tensor t{};
        t.data = reinterpret_cast<void *>(&t);  // previous contents are overwritten
        EXPECT_EQ(ReadFile(&t), TCL_ERROR) << bytes;
        EXPECT_EQ(t.data, nullptr) << bytes;
        EXPECT_EQ(orvex::StorageLiveCount(), live) << bytes;
    }
}

TEST_F(TensorFile, AllocationFailureWhileReadingIsReported) {
    Put("T041\n3\n1\n2\n3\n");
    orvex::StorageFailAfter(1, false);
    Tensor t{};
    EXPECT_EQ(ReadFile(&t), TCL_ERROR);
    EXPECT_EQ(Result(), "couldn't allocate memory for tensor");
    EXPECT_EQ(t.data, nullptr);
    Put("P5 2 2 255\n\x01\x02\x03\x04");
    orvex::StorageFailAfter(1, false);
    EXPECT_EQ(ReadFile(&t), TCL_ERROR);
    EXPECT_EQ(Result(), "couldn't allocate memory for tensor");
    orvex::StorageFailAfter(0, false);
}

TEST_F(TensorFile, WritingToAChannelThatRefusesOutput) {
    Put("");
    Tensor t = Make(TENSOR_FLOAT, {2});
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
    Tcl_Channel ch = Open("r");  // readable only: every write fails
    Tcl_SetChannelOption(nullptr, ch, "-translation", "cr");
    EXPECT_EQ(OrvexWrite(interp, &t, ch, 0), TCL_ERROR);
    EXPECT_EQ(Result(), "Error writing magic number to ASCII tensor file");
    EXPECT_EQ(OrvexWrite(interp, &t, ch, 1), TCL_ERROR);
    EXPECT_EQ(Result(), "Error writing binary tensor file magic number");
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_GetChannelOption(nullptr, ch, "-translation", &ds);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "cr");
    Tcl_DStringFree(&ds);
    // A section goes through a temporary; the write failure still stands.
    const int lo[1] = {1}, hi[1] = {1};
    long live = orvex::StorageLiveCount();
    EXPECT_EQ(OrvexWriteSection(interp, &t, lo, hi, ch, 1), TCL_ERROR);
    EXPECT_EQ(Result(), "Error writing binary tensor file magic number");
    EXPECT_EQ(orvex::StorageLiveCount(), live);
    Tcl_Close(nullptr, ch);
    Orvex_FreeData(&t);
}

}  // namespace
