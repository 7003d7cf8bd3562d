# make test        set up, build and run every test (native and R) under CTest
# make test-clang  the same with R's compilers set to Clang (R_MAKEVARS_USER)
# make demo        set up, install the package into .rlib and run the demo
# make bench       set up, build and run the benchmarks: the native timings,
#                  then the screen of this tree against the baseline commit,
#                  both built by R (bench/screen-bench)
# make check       R CMD build + R CMD check --as-cran --no-manual on the
#                  tarball, offline; fails on any ERROR or WARNING
# make sanitize    the native tests under AddressSanitizer and UBSan
# make fuzz        random inputs to the entries under the sanitizers, for
#                  FUZZ_SECONDS (default 60) from FUZZ_SEED (default: clock)
# make data        rebuild data/rossi.rda
#
# Every native build compiles the library with R's compiler and flags
# (scripts/r-flags), so the tests test the binary that R loads.

BUILD   ?= build
RLIB    ?= $(CURDIR)/.rlib
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
FUZZ_SEED ?=

.PHONY: all setup test native install demo bench check sanitize sanitize-build fuzz \
        test-clang data clean

all: test

setup:
	./scripts/setup

native: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUOLVIN_TESTS=ON \
	      -DQUOLVIN_R_TESTS=ON -DQUOLVIN_RLIB=$(RLIB)
	cmake --build $(BUILD) -j $(JOBS)

# CTest runs the GoogleTest tests and the build checks, then installs the R
# package into $(RLIB) and runs its testthat tests: one summary for
# everything.
test: native
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# R's C and C++ compilers set to Clang through a user Makevars, in build
# folders and an R library of their own.
test-clang: setup
	mkdir -p $(BUILD)-clang
	./scripts/clang-makevars > $(BUILD)-clang/clang.mk
	R_MAKEVARS_USER=$(CURDIR)/$(BUILD)-clang/clang.mk $(MAKE) test \
	  BUILD=$(BUILD)-clang/cmake RLIB=$(CURDIR)/.rlib-clang

install: setup
	./scripts/r-install $(RLIB)

demo: install
	R_LIBS=$(RLIB) Rscript scripts/demo.R

bench: setup
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DQUOLVIN_BENCH=ON \
	      -DQUOLVIN_TESTS=OFF -DQUOLVIN_R_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	./$(BUILD)-bench/quolvin64_bench
	./bench/screen-bench

check: setup
	./scripts/check $(BUILD)-check

sanitize-build: setup
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLVIN_SANITIZE=ON \
	      -DQUOLVIN_R_TESTS=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)

sanitize: sanitize-build
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

fuzz: sanitize-build
	./$(BUILD)-asan/quolvin64_fuzz --seconds $(FUZZ_SECONDS) $(if $(FUZZ_SEED),--seed $(FUZZ_SEED))

# Rebuilds data/rossi.rda from Debian's packaged copy of the data set.
data:
	QUOLVIN_EXTRA_PACKAGES=r-cran-cardata ./scripts/setup
	Rscript data-raw/rossi.R

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-check $(BUILD)-asan $(BUILD)-clang \
	       $(RLIB) $(CURDIR)/.rlib-clang
