# make test   set up, build and run every test (native and R) under CTest
# make demo   set up, install the package into .rlib and run the demo
# make bench  set up, build and run the benchmarks: the native timings, then
#             the screen of this tree against the baseline commit, both
#             built by R (bench/screen-bench)
# make check  R CMD build + R CMD check --no-manual on the tarball
# make sanitize  the native tests under AddressSanitizer and UBSan

BUILD   ?= build
RLIB    := $(CURDIR)/.rlib
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup test native install demo bench check sanitize data clean

all: test

setup:
	./scripts/setup

native: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUOLVIN_TESTS=ON -DQUOLVIN_R_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# CTest runs the GoogleTest tests, then installs the R package into .rlib
# and runs its testthat tests: one summary for everything.
test: native
	cd $(BUILD) && ctest --output-on-failure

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
	rm -rf $(BUILD)-check && mkdir -p $(BUILD)-check
	cd $(BUILD)-check && R CMD build --no-manual $(CURDIR) && \
	  R CMD check --no-manual quolvin64_*.tar.gz

sanitize: setup
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLVIN_SANITIZE=ON \
	      -DQUOLVIN_R_TESTS=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure

# Rebuilds data/rossi.rda from Debian's packaged copy of the data set.
data:
	QUOLVIN_EXTRA_PACKAGES=r-cran-cardata ./scripts/setup
	Rscript data-raw/rossi.R

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-check $(BUILD)-asan $(RLIB)
