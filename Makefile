# Drives the CMake build.  Every target works on a fresh clone.
BUILD      ?= build
SANBUILD   ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
PREFIX     ?= /usr/local
TCLSH      ?= tclsh

.PHONY: all build test demo sanitize bench bench-quick valgrind fuzz install clean

all: build

$(BUILD)/CMakeCache.txt:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

build: $(BUILD)/CMakeCache.txt
	@$(CMAKE) --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build
	@cd $(BUILD) && ctest --output-on-failure

demo: build
	@ORVEX_LIBDIR=$(abspath $(BUILD)) $(TCLSH) examples/demo.tcl

$(SANBUILD)/CMakeCache.txt:
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON >/dev/null

sanitize: $(SANBUILD)/CMakeCache.txt
	@$(CMAKE) --build $(SANBUILD) -j $(JOBS)
	@cd $(SANBUILD) && ctest --output-on-failure

# Benchmarks: the full suite, or a quick pass of smaller sizes.
bench: $(BUILD)/CMakeCache.txt
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target bench -- --no-print-directory

bench-quick: $(BUILD)/CMakeCache.txt
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target bench-quick -- --no-print-directory

# DESTDIR, when given, is prepended to every installed path (staged installs).
install: build
	@DESTDIR=$(DESTDIR) $(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD) $(VGBUILD)

# --- Reliability: fuzzing, corpus replay, memcheck ---------------------------
FUZZBUILD     ?= build-fuzz
VGBUILD       ?= build-valgrind
FUZZ_SECONDS  ?= 60
FUZZ_MALLOC_MB ?= 64
FUZZ_TARGETS  := read lists expr objcmd
FUZZ_ENV      := ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
VALGRIND      ?= valgrind --quiet --error-exitcode=97 --leak-check=full \
                 --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
                 --suppressions=$(abspath tests/valgrind.supp)

.PHONY: fuzz-build fuzz fuzz-replay fuzz-corpus

$(FUZZBUILD)/CMakeCache.txt:
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORVEX_SANITIZE=ON -DORVEX_FUZZ=ON -DORVEX_TESTS=OFF >/dev/null

fuzz-build: $(FUZZBUILD)/CMakeCache.txt
	@$(CMAKE) --build $(FUZZBUILD) -j $(JOBS) -- --no-print-directory

# Each target for FUZZ_SECONDS; new inputs go to $(FUZZBUILD)/corpus, a
# crash to $(FUZZBUILD)/crash-<target>-*.  Copy a crash into
# tests/fuzz/regressions/<target>/ once it is fixed.
fuzz: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZBUILD)/corpus/$$t tests/fuzz/regressions/$$t; \
	  dict=; [ -f tests/fuzz/dict/$$t.dict ] && dict=-dict=tests/fuzz/dict/$$t.dict; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_ENV) $(FUZZBUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=$(FUZZ_MALLOC_MB) \
	    -rss_limit_mb=2048 -timeout=20 -max_len=4096 -print_final_stats=1 $$dict \
	    -artifact_prefix=$(FUZZBUILD)/crash-$$t- \
	    $(FUZZBUILD)/corpus/$$t tests/fuzz/corpus/$$t tests/fuzz/regressions/$$t; \
	done

fuzz-replay: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p tests/fuzz/regressions/$$t; \
	  $(FUZZ_ENV) $(FUZZBUILD)/fuzz_$$t -runs=0 -malloc_limit_mb=$(FUZZ_MALLOC_MB) \
	    tests/fuzz/corpus/$$t tests/fuzz/regressions/$$t; \
	done

fuzz-corpus:
	@$(TCLSH) tests/fuzz/make_corpus.tcl

# The whole tcltest suite with every child tclsh under memcheck.  The
# package is built with the C library's allocator here, so each element
# block is visible to valgrind rather than hidden in the interpreter's pools.
$(VGBUILD)/CMakeCache.txt:
	@$(CMAKE) -S . -B $(VGBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_TESTS=OFF \
	  "-DCMAKE_CXX_FLAGS=-DORVEX_SYSTEM_ALLOC=1" >/dev/null

valgrind: $(VGBUILD)/CMakeCache.txt
	@$(CMAKE) --build $(VGBUILD) -j $(JOBS) -- --no-print-directory
	@ORVEX_LIBDIR=$(abspath $(VGBUILD)) ORVEX_TEST_WRAPPER="$(VALGRIND)" $(TCLSH) tests/all.tcl
