// The rules each element type's traits carry, checked once per type through
// the paths that use them: names and sizes, reading list items and file
// value lines, the ASCII line of an element, the product rule, and whether
// the storage is lent in place as a C array.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/elem_types.h"
#include "interp_fixture.h"

namespace {

using orvex::ByteT;
using orvex::DoubleT;
using orvex::FloatT;
using orvex::IntT;
using orvex::ShortT;
using orvex::UnsignedT;

// What each type must do, written out by hand.
//   read:    the result of reading each item of kReadInputs (its element
//            list, or "ERROR: " and the message)
//   lines:   the ASCII value lines of a tensor holding those items that read
//   a, b, product: two factors and their product contracted over the index
template <class TR>
struct Expect;

const char *const kReadInputs[] = {"-1", "0.3", "300"};

// The magic number of an ASCII tensor file of the type code.
std::string Magic(int code) {
    char m[8];
    std::snprintf(m, sizeof m, "T%02d", 2 * code);
    return m;
}

template <>
struct Expect<DoubleT> {
    static constexpr const char *name = "double";
    static constexpr int size = 8;
    static constexpr const char *read[3] = {"-1.0", "0.3", "300.0"};
    static constexpr const char *lines[3] = {"                       -1", "      0.29999999999999999",
                                             "                      300"};
    static constexpr const char *a = "4097 -4096", *b = "4097 4098", *product = "1.0";  // exact in double
};
template <>
struct Expect<FloatT> {
    static constexpr const char *name = "float";
    static constexpr int size = 4;
    static constexpr const char *read[3] = {"-1.0", "0.30000001192092896", "300.0"};
    static constexpr const char *lines[3] = {"             -1", "     0.30000001", "            300"};
    // 4097 * 4097 rounds to 16785408 in single, cancelling the second term.
    static constexpr const char *a = "4097 -4096", *b = "4097 4098", *product = "0.0";
};
template <>
struct Expect<IntT> {
    static constexpr const char *name = "int";
    static constexpr int size = 4;
    static constexpr const char *read[3] = {"-1", "ERROR: expected integer but got \"0.3\"", "300"};
    static constexpr const char *lines[3] = {"-1", nullptr, "300"};
    // Wraps modulo 2^32; a product taken in double would store -2147483648.
    static constexpr const char *a = "2147483647 1", *b = "2 0", *product = "-2";
};
template <>
struct Expect<ByteT> {
    static constexpr const char *name = "byte";
    static constexpr int size = 1;
    static constexpr const char *read[3] = {"255", "ERROR: expected integer but got \"0.3\"", "44"};
    static constexpr const char *lines[3] = {"255", nullptr, "44"};
    // 65025 + 9 = 65034, whose low 8 bits are 10.
    static constexpr const char *a = "255 3", *b = "255 3", *product = "10";
};
template <>
struct Expect<ShortT> {
    static constexpr const char *name = "short";
    static constexpr int size = 2;
    static constexpr const char *read[3] = {"65535", "ERROR: expected integer but got \"0.3\"", "300"};
    static constexpr const char *lines[3] = {"65535", nullptr, "300"};
    // 65535 * 65535 is formed in double and lies past the int range, so the
    // store gives 0; a product wrapping modulo 2^16 would give 1.
    static constexpr const char *a = "65535 0", *b = "65535 0", *product = "0";
};
template <>
struct Expect<UnsignedT> {
    static constexpr const char *name = "unsigned";
    static constexpr int size = 4;
    static constexpr const char *read[3] = {"4294967295", "ERROR: expected integer but got \"0.3\"", "300"};
    static constexpr const char *lines[3] = {"4294967295", nullptr, "300"};
    // The low 32 bits; a product taken in double would clamp to 4294967295.
    static constexpr const char *a = "4294967295 0", *b = "2 0", *product = "4294967294";
};

template <class TR>
class ElemTraits : public InterpTest {
public:
    using E = Expect<TR>;
    std::string path;
    void SetUp() override {
        InterpTest::SetUp();
        path = ::testing::TempDir() + "orvex_elem_traits_" + std::to_string(getpid()) + ".t";
        Tcl_SetVar(interp, "path", path.c_str(), TCL_GLOBAL_ONLY);
        Tcl_SetVar(interp, "type", TR::name, TCL_GLOBAL_ONLY);
    }
    void TearDown() override {
        std::remove(path.c_str());
        InterpTest::TearDown();
    }
    // The file's bytes.
    std::string FileText() {
        return Eval("set f [open $path rb]; set d [read $f]; close $f; set d");
    }
};

using AllTypes = ::testing::Types<DoubleT, FloatT, IntT, ByteT, ShortT, UnsignedT>;
TYPED_TEST_SUITE(ElemTraits, AllTypes);

TYPED_TEST(ElemTraits, NameSizeAndCodeAgreeEverywhere) {
    using TR = TypeParam;
    using E = Expect<TR>;
    EXPECT_STREQ(TR::name, E::name);
    EXPECT_STREQ(orvex::tensor_type_trans[TR::code], E::name);
    EXPECT_EQ(Orvex_ElemSize(TR::code), E::size);
    EXPECT_EQ(orvex::ElemSize(TR::code), E::size);
    EXPECT_TRUE(orvex::ValidType(TR::code));
    EXPECT_EQ(orvex::dispatch(TR::code, [](auto t) { return decltype(t)::code; }), TR::code);
    // The name is what creation accepts and what the tensor reports.
    EXPECT_EQ(this->Eval("orvex::create t -type $type -size 1; set r [t type]; rename t {}; set r"), E::name);
}

TYPED_TEST(ElemTraits, ListItemsAndFileLinesReadByOneRule) {
    using TR = TypeParam;
    using E = Expect<TR>;
    for (int i = 0; i < 3; i++) {
        Tcl_SetVar(this->interp, "v", kReadInputs[i], TCL_GLOBAL_ONLY);
        EXPECT_EQ(this->Eval("orvex::create t -type $type -initial [list $v]; set r [t]; rename t {}; set r"),
                  E::read[i])
            << "list item " << kReadInputs[i];
        const std::string file = Magic(TR::code) + "1\n1\n" + kReadInputs[i] + "\n";
        Tcl_SetVar(this->interp, "text", file.c_str(), TCL_GLOBAL_ONLY);
        EXPECT_EQ(this->Eval("set f [open $path wb]; puts -nonewline $f $text; close $f\n"
                             "orvex::create t -initfile $path; set r [list [t type] [t]]; rename t {}; set r"),
                  std::string(E::read[i]).rfind("ERROR: ", 0) == 0 ? std::string(E::read[i])
                                                                   : std::string(E::name) + " " + E::read[i])
            << "file line " << kReadInputs[i];
    }
}

TYPED_TEST(ElemTraits, AsciiLineOfEachElement) {
    using E = Expect<TypeParam>;
    std::string values, lines;
    int n = 0;
    for (int i = 0; i < 3; i++)
        if (E::lines[i]) {
            values += std::string(" ") + kReadInputs[i];
            lines += std::string(E::lines[i]) + "\n";
            n++;
        }
    const std::string want = Magic(TypeParam::code) + "1\n" + std::to_string(n) + "\n" + lines;
    Tcl_SetVar(this->interp, "v", values.c_str(), TCL_GLOBAL_ONLY);
    ASSERT_EQ(this->Eval("orvex::create t -type $type -initial $v; t write $path ascii; rename t {}"), "");
    EXPECT_EQ(this->FileText(), want);
}

TYPED_TEST(ElemTraits, ProductFollowsTheTypesRule) {
    using E = Expect<TypeParam>;
    Tcl_SetVar(this->interp, "a", E::a, TCL_GLOBAL_ONLY);
    Tcl_SetVar(this->interp, "b", E::b, TCL_GLOBAL_ONLY);
    EXPECT_EQ(this->Eval("orvex::create a -type $type -initial $a\n"
                         "orvex::create b -type $type -initial $b\n"
                         "orvex::create p -type $type -initial 0\n"
                         "p = multensor a b {0 0}\n"
                         "set r [p]; rename a {}; rename b {}; rename p {}; set r"),
              E::product);
}

TYPED_TEST(ElemTraits, StorageLentInPlaceOnlyAsItsOwnCType) {
    using TR = TypeParam;
    ASSERT_EQ(this->Eval("orvex::create t -type $type -initial {1 2 3}"), "");
    const Tensor *t = Orvex_Lookup(this->interp, "t");
    ASSERT_NE(t, nullptr);
    double *d = nullptr;
    float *f = nullptr;
    int count = 0, mustFree = -1;
    ASSERT_EQ(Orvex_GetDoubleArray(this->interp, "t", &d, &count, &mustFree), TCL_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(d[0] + d[1] + d[2], 6.0);
    EXPECT_EQ(mustFree == 0, TR::code == TENSOR_DOUBLE);
    EXPECT_EQ(static_cast<void *>(d) == t->data, TR::code == TENSOR_DOUBLE);
    if (mustFree) Tcl_Free(reinterpret_cast<char *>(d));
    ASSERT_EQ(Orvex_GetFloatArray(this->interp, "t", &f, &count, &mustFree), TCL_OK);
    EXPECT_EQ(f[0] + f[1] + f[2], 6.0f);
    EXPECT_EQ(mustFree == 0, TR::code == TENSOR_FLOAT);
    if (mustFree) Tcl_Free(reinterpret_cast<char *>(f));
    EXPECT_EQ(orvex::StoredAs<double>(TR::code), TR::code == TENSOR_DOUBLE);
}

}  // namespace
