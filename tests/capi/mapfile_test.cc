// Tensors mapped from .npy files, seen from the C interface: the functions
// that would replace the storage refuse, read-only mappings are never
// written, freeing unmaps, and a safe interpreter may not map.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "interp_fixture.h"

namespace {

// Gives each test its own directory with a .npy file of a 2 by 3 int tensor. The helpers look at
// the file and at the process's mappings through the system, not through the package, so they can
// check what the package reports. Mappings needs /proc.
class MapFileTest : public InterpTest {
public:
    std::string dir, file;
    void SetUp() override {
        InterpTest::SetUp();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orvex-mapfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/m.npy";
        ASSERT_EQ(Eval("orvex::create w -type int -initial {{1 2 3} {4 5 6}}; w write " + file + " npy; rename w {}"),
                  "");
    }
    // The interpreter goes first, while the file still exists. The file must be removed before the
    // directory, since rmdir only takes an empty one.
    void TearDown() override {
        InterpTest::TearDown();
        std::remove(file.c_str());
        rmdir(dir.c_str());
    }
    // The six elements as the file holds them now.
    std::string FileValues() {
        // The elements are read from byte 128, past the header, as six 4-byte integers. A store
        // through a shared mapping is visible to this read at once, without a sync. Each number is
        // followed by a space, so expected strings end in one.
        int fd = open(file.c_str(), O_RDONLY);
        int32_t v[6] = {};
        EXPECT_EQ(pread(fd, v, sizeof v, 128), static_cast<ssize_t>(sizeof v));
        close(fd);
        std::string s;
        for (int x : v) s += std::to_string(x) + " ";
        return s;
    }
    // Lines of /proc/self/maps that name the file.
    int Mappings() {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        int n = 0;
        // The path is the last field of a line, so only the tail is compared. The file must not
        // have been deleted yet: the system would then add a suffix to the path and the line would
        // no longer match.
        while (std::getline(maps, line))
            if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) n++;
        return n;
    }
};

TEST_F(MapFileTest, FunctionsThatReplaceTheStorageRefuseAndInPlaceOnesWriteThrough) {
    ASSERT_EQ(Eval("orvex::create m -mapfile " + file), "");
    Tensor *t = Orvex_Lookup(interp, "m");
    ASSERT_NE(t, nullptr);
    // Kept to show that the refused calls leave the tensor on the same storage, not on a copy with
    // equal values.
    void *data = t->data;
    const std::string refused = "a tensor mapped to a file: its storage cannot be replaced";
    int positions[3] = {2, 1, 0};
    int perm[2] = {1, 0};
    EXPECT_EQ(OrvexInsert(interp, t, 1, 0, 0), TCL_ERROR);
    EXPECT_EQ(Result(), "Cannot insert into " + refused);
    EXPECT_EQ(OrvexDelete(interp, t, 1, 1, positions), TCL_ERROR);
    EXPECT_EQ(Result(), "Cannot delete from " + refused);
    EXPECT_EQ(OrvexPermute(interp, t, 1, positions), TCL_ERROR);
    EXPECT_EQ(Result(), "Cannot permute " + refused);
    EXPECT_EQ(OrvexPermuteIndices(interp, t, perm, 2), TCL_ERROR);
    EXPECT_EQ(Result(), "Cannot permute the indices of " + refused);
    EXPECT_EQ(t->data, data);
    EXPECT_EQ(t->dims[0], 2);
    EXPECT_EQ(t->dims[1], 3);
    EXPECT_EQ(FileValues(), "1 2 3 4 5 6 ");
    // Swapping columns 0 and 2 turns the rows into 3 2 1 and 6 5 4. Adding 10 to row 1 alone then
    // gives 16 15 14, so the file shows both changes.
    int swap[2] = {0, 2};
    ASSERT_EQ(OrvexSwap(interp, t, 1, swap), TCL_OK);
    int lo[2] = {1, 0}, hi[2] = {1, 2};
    ASSERT_EQ(OrvexOpScalar(interp, t, lo, hi, '+', 10.0), TCL_OK);
    EXPECT_EQ(FileValues(), "3 2 1 16 15 14 ");
}

TEST_F(MapFileTest, ReadOnlyMappingsAreNeverWritten) {
    ASSERT_EQ(Eval("orvex::create r -readonly -mapfile " + file + "; orvex::create s -type int -size {2 3}"), "");
    Tensor *t = Orvex_Lookup(interp, "r");
    // An ordinary tensor of the same type and shape, so that a mismatch cannot be what makes the
    // calls below fail.
    Tensor *s = Orvex_Lookup(interp, "s");
    int lo[2] = {0, 0}, hi[2] = {1, 2};
    const std::string readOnly = "Tensor is mapped read-only: it cannot be changed";
    EXPECT_EQ(OrvexOpScalar(interp, t, lo, hi, 'c', 5.0), TCL_ERROR);
    EXPECT_EQ(Result(), readOnly);
    EXPECT_EQ(OrvexCopySection(interp, t, lo, hi, s, lo, hi), TCL_ERROR);
    EXPECT_EQ(Result(), readOnly);
    EXPECT_EQ(OrvexOpTensor(interp, t, lo, hi, '+', s, lo, hi), TCL_ERROR);
    EXPECT_EQ(OrvexApplyFunc(interp, t, lo, hi, "sin"), TCL_ERROR);
    int flip[1] = {0};
    EXPECT_EQ(OrvexFlipIndices(interp, t, flip, 1), TCL_ERROR);
    // The maps that cannot report an error leave the tensor alone.
    OrvexSaturate(t, lo, hi, 0.0, 1.0);
    const double table[2] = {7.0, 8.0};
    OrvexSubst(t, lo, hi, 2, table);
    EXPECT_EQ(OrvexSequ(t, lo, hi), 0);
    // Read once after all the calls above, so this checks the refused ones and the silent ones
    // together.
    EXPECT_EQ(FileValues(), "1 2 3 4 5 6 ");
    // Reading it is allowed.
    ASSERT_EQ(OrvexCopySection(interp, s, lo, hi, t, lo, hi), TCL_OK);
    EXPECT_EQ(Eval("s"), "{1 2 3} {4 5 6}");
}

TEST_F(MapFileTest, FreeingTheStorageUnmapsIt) {
    ASSERT_EQ(Eval("orvex::create m -mapfile " + file), "");
    // Shows that the mapping is seen while it exists; without this the later count of 0 would
    // prove little.
    EXPECT_EQ(Mappings(), 1);
    Tensor *t = Orvex_Lookup(interp, "m");
    Orvex_FreeData(t);
    EXPECT_EQ(t->data, nullptr);
    EXPECT_EQ(Mappings(), 0);
    // The tensor is an ordinary one now; its command still deletes cleanly.
    EXPECT_EQ(Eval("m is_empty"), "1");
    // The storage is already gone here, so deleting the command has to cope with a null data
    // pointer.
    EXPECT_EQ(Eval("rename m {}"), "");
}

TEST_F(MapFileTest, SafeInterpretersMayNotMap) {
    // A safe child with the package initialised in it from C.
#if TCL_MAJOR_VERSION >= 9
    Tcl_Interp *safe = Tcl_CreateChild(interp, "s", 1);
#else
    // The last argument makes the child safe. It belongs to interp and is deleted along with it in
    // TearDown.
    Tcl_Interp *safe = Tcl_CreateSlave(interp, "s", 1);
#endif
    ASSERT_NE(safe, nullptr);
    ASSERT_TRUE(Tcl_IsSafe(safe));
    ASSERT_EQ(Orvex_Init(safe), TCL_OK);
    const std::string script = "orvex::create m -mapfile " + file;
    // Eval would run the script in the parent, so the child is called directly.
    EXPECT_EQ(Tcl_Eval(safe, script.c_str()), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(safe), "-mapfile is not allowed in a safe interpreter");
    EXPECT_STREQ(Tcl_GetVar(safe, "errorCode", TCL_GLOBAL_ONLY), "ORVEX SAFE");
    // The refused create must leave neither a registered tensor nor a mapping behind.
    EXPECT_EQ(Eval("s eval {orvex::exists m}"), "0");
    EXPECT_EQ(Mappings(), 0);
}

}  // namespace
