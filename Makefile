# Drives the CMake build.  Every target works on a fresh clone.
#
# TCL_PREFIX=DEST builds against the Tcl installed under DEST (for example
# a Tcl 9 built there) instead of the system's Tcl 8.6: its headers and
# libraries, its tclsh for the suites, the demo and the benchmarks, and
# build folders of their own (BUILD defaults to build-tcl9 or build-tcl8,
# the other folders are named after BUILD), installing into DEST unless
# PREFIX says otherwise.
TCL_PREFIX ?=
ifneq ($(TCL_PREFIX),)
TCL_DEST   := $(abspath $(TCL_PREFIX))
TCL_SHELL  := $(firstword $(wildcard $(TCL_DEST)/bin/tclsh9.0 $(TCL_DEST)/bin/tclsh8.6))
ifeq ($(TCL_SHELL),)
$(error no bin/tclsh9.0 or bin/tclsh8.6 under TCL_PREFIX=$(TCL_PREFIX))
endif
BUILD      ?= build-tcl$(if $(findstring tclsh9,$(TCL_SHELL)),9,8)
SANBUILD   ?= $(BUILD)-sanitize
TSANBUILD  ?= $(BUILD)-tsan
FUZZBUILD  ?= $(BUILD)-fuzz
VGBUILD    ?= $(BUILD)-valgrind
PREFIX     ?= $(TCL_DEST)
TCLSH      ?= $(TCL_SHELL)
TCL_CMAKE  := -DTCL_PREFIX=$(TCL_DEST)
endif
BUILD      ?= build
SANBUILD   ?= build-sanitize
TSANBUILD  ?= build-tsan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
PREFIX     ?= /usr/local
TCLSH      ?= tclsh

# A build folder serves the one Tcl it was configured for.
define same_tcl
@cached=$$(sed -n 's/^TCL_PREFIX:PATH=//p' $(1)/CMakeCache.txt); \
if [ "$$cached" != "$(TCL_DEST)" ]; then \
  echo "$(1) was configured for TCL_PREFIX='$$cached', not '$(TCL_DEST)': give another build folder" >&2; exit 1; \
fi
endef

.PHONY: all build test test-deps demo sanitize tsan bench bench-quick valgrind fuzz install uninstall clean

all: build

# The package itself needs only Tcl, CMake and a compiler: a new build folder
# leaves out the C test suites (GoogleTest) until make test asks for them.
$(BUILD)/CMakeCache.txt:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DORVEX_TESTS=OFF $(TCL_CMAKE) >/dev/null

build: $(BUILD)/CMakeCache.txt
	$(call same_tcl,$(BUILD))
	@$(CMAKE) --build $(BUILD) -j $(JOBS) -- --no-print-directory

# What the suites need beyond the build comes from scripts/install-deps.sh,
# run here when something is missing and this user may install (root, or
# sudo without a password).
test-deps:
	@if ! missing=$$(bash scripts/install-deps.sh --check); then \
	  if [ "$$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then bash scripts/install-deps.sh; \
	  else echo "the tests need $$missing: run scripts/install-deps.sh as root" >&2; exit 1; fi; \
	fi

test: test-deps $(BUILD)/CMakeCache.txt
	$(call same_tcl,$(BUILD))
	@grep -q '^ORVEX_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || $(CMAKE) -DORVEX_TESTS=ON $(BUILD) >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS) -- --no-print-directory
	@cd $(BUILD) && ctest --output-on-failure

demo: build
	@ORVEX_LIBDIR=$(abspath $(BUILD)) $(TCLSH) examples/demo.tcl

$(SANBUILD)/CMakeCache.txt:
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON $(TCL_CMAKE) >/dev/null

sanitize: test-deps $(SANBUILD)/CMakeCache.txt
	$(call same_tcl,$(SANBUILD))
	@$(CMAKE) --build $(SANBUILD) -j $(JOBS)
	@cd $(SANBUILD) && ctest --output-on-failure

# ThreadSanitizer: the same suites with work spread over 4 threads.
$(TSANBUILD)/CMakeCache.txt:
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_TSAN=ON $(TCL_CMAKE) >/dev/null

tsan: test-deps $(TSANBUILD)/CMakeCache.txt
	$(call same_tcl,$(TSANBUILD))
	@$(CMAKE) --build $(TSANBUILD) -j $(JOBS)
	@cd $(TSANBUILD) && ctest --output-on-failure

# Benchmarks: the full suite, or a quick pass of smaller sizes.
bench: $(BUILD)/CMakeCache.txt
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target bench -- --no-print-directory

bench-quick: $(BUILD)/CMakeCache.txt
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target bench-quick -- --no-print-directory

# DESTDIR, when given, is prepended to every installed path (staged installs).
# The list of the files put down is kept per DESTDIR and PREFIX, and make
# uninstall with the same two removes exactly those files (and the package
# directory, which holds nothing else).
MANIFEST = $(BUILD)/installed/$$(printf '%s' '$(DESTDIR)|$(PREFIX)' | cksum | cut -d' ' -f1).txt

install: build
	@DESTDIR=$(DESTDIR) $(CMAKE) --install $(BUILD) --prefix $(PREFIX)
	@mkdir -p $(BUILD)/installed && cp $(BUILD)/install_manifest.txt $(MANIFEST)

uninstall:
	@m=$(MANIFEST); \
	if [ ! -f "$$m" ]; then echo "$(BUILD) installed nothing into $(DESTDIR)$(PREFIX)" >&2; exit 1; fi; \
	while IFS= read -r f || [ -n "$$f" ]; do \
	  rm -f "$(DESTDIR)$$f"; \
	  case "$$f" in */Orvex4.0/*) rmdir "$(DESTDIR)$${f%/*}" 2>/dev/null || true;; esac; \
	done < "$$m"; \
	rm -f "$$m"

clean:
	rm -rf $(BUILD) $(SANBUILD) $(TSANBUILD) $(FUZZBUILD) $(VGBUILD)

# --- Reliability: fuzzing, corpus replay, memcheck ---------------------------
FUZZBUILD     ?= build-fuzz
VGBUILD       ?= build-valgrind
FUZZ_SECONDS  ?= 60
FUZZ_MALLOC_MB ?= 64
FUZZ_TARGETS  := read lists expr objcmd csv
FUZZ_ENV      := ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
VALGRIND      ?= valgrind --quiet --error-exitcode=97 --leak-check=full \
                 --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
                 --suppressions=$(abspath tests/valgrind.supp)

.PHONY: fuzz-build fuzz fuzz-replay fuzz-corpus

$(FUZZBUILD)/CMakeCache.txt:
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORVEX_SANITIZE=ON -DORVEX_FUZZ=ON -DORVEX_TESTS=OFF $(TCL_CMAKE) >/dev/null

fuzz-build: $(FUZZBUILD)/CMakeCache.txt
	$(call same_tcl,$(FUZZBUILD))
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
# Memcheck runs one thread at a time: the suites that compare one thread
# with several run each kernel at 1 and 8 threads only (the other suites
# run at the default count).
$(VGBUILD)/CMakeCache.txt:
	@$(CMAKE) -S . -B $(VGBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_TESTS=OFF \
	  "-DCMAKE_CXX_FLAGS=-DORVEX_SYSTEM_ALLOC=1" $(TCL_CMAKE) >/dev/null

valgrind: test-deps $(VGBUILD)/CMakeCache.txt
	$(call same_tcl,$(VGBUILD))
	@$(CMAKE) --build $(VGBUILD) -j $(JOBS) -- --no-print-directory
	@ORVEX_LIBDIR=$(abspath $(VGBUILD)) ORVEX_TEST_WRAPPER="$(VALGRIND)" ORVEX_TEST_THREAD_COUNTS="1 8" \
	  $(TCLSH) tests/all.tcl
	@# The Tk suite too, in a real Tk under xvfb-run, where the build has OrvexTk.
	@if ls $(VGBUILD)/lib*OrvexTk4.0.so >/dev/null 2>&1; then \
	  ORVEX_LIBDIR=$(abspath $(VGBUILD)) ORVEX_TEST_DIR=$(abspath tests/tk) \
	  ORVEX_TEST_WRAPPER="$(VALGRIND) --num-callers=50 --suppressions=$(abspath tests/tk/valgrind.supp)" \
	  xvfb-run -a $(TCLSH) tests/all.tcl; \
	fi
