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
	rm -rf $(BUILD) $(SANBUILD)
