# Quick start: `make run` builds and starts the program here; `make test` builds and runs the tests.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all build run test test-asan test-slow bench clean install package example

all: build

build:
	@tools/deps.sh build
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/tranzyst

test:
	@tools/deps.sh test
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow

# The same tests built with the address and undefined-behaviour sanitizers.
test-asan:
	@tools/deps.sh test
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRANZYST_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'slow|e2e'

# The long runs (crash tests, long fuzzing) kept apart from the quick suite.
test-slow: build
	@cd $(BUILD) && ctest --output-on-failure -L slow

# Fuzzing (clang, libFuzzer, in build-fuzz): a million seeded executions per target, or the
# short seeded run that CI makes. The corpora in fuzz/corpus/ also run in `make test`.
.PHONY: fuzz fuzz-short
fuzz:
	@bench/fuzz.sh 1000000

fuzz-short:
	@bench/fuzz.sh 20000

# The programs and their manual pages under $(PREFIX) (bin, share/man/man1); DESTDIR is honoured.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package $(BUILD)/tranzyst_<version>_<arch>.deb, for apt-get install ./$(BUILD)/tranzyst_*.deb
package: build
	@tools/deps.sh package
	@cd $(BUILD) && cpack -G DEB

# The example catalogue examples/tranzyst.dat, from examples/tranzystory.csv.
example: build
	@$(BUILD)/tranzyst-csv import --force examples/tranzystory.csv examples/tranzyst.dat

# The benchmarks against the performance targets (bench/, README "Benchmarks"): a Release build
# in build-bench, then one table of every figure. Built at -O2, the optimisation of the
# program's own build, so the table measures what users run.
BENCH_BUILD ?= build-bench
bench:
	@tools/deps.sh bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTRANZYST_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tranzyst tranzyst_bench tranzyst_bench_tool
	@/usr/bin/python3 bench/report.py $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
