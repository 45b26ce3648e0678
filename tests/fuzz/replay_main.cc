// Runs a fuzz target over files and directories given on the command line,
// without libFuzzer: the corpus and regression replay of the test suite.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

long gRun = 0;

void RunFile(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) { std::fprintf(stderr, "cannot open %s\n", path.c_str()); std::exit(2); }
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    gRun++;
}

void RunPath(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;  // a missing directory holds no inputs
    if (!S_ISDIR(st.st_mode)) { RunFile(path); return; }
    DIR *d = opendir(path.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        RunPath(path + "/" + e->d_name);
    }
    closedir(d);
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) RunPath(argv[i]);
    std::printf("%s: %ld inputs replayed\n", argv[0], gRun);
    return 0;
}
