# Quick start: `make run` builds and starts the program here; `make test` builds and runs the tests
# (script/run and script/test do the same on a machine that has no make yet).
# The program's targets (build, program, run, install, package, example) need only the build
# packages and build no test; test, test-asan and test-slow build the tests as well. Each step
# prints one line; a step that fails shows its whole output. The test targets end with the
# count line ("215 passed, 0 failed"); the whole ctest output is in BUILD/logs/test.log.
BUILD ?= build
ASAN_BUILD ?= build-asan
DEB_BUILD ?= build-deb
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
STEP = tools/step.sh
CTEST = tools/ctest.sh

.PHONY: all build program run test test-asan test-slow test-package bench bench-large bench-bars clean install uninstall package example

all: build

# Configures $(1) with the tests on or off ($(2)), then builds the targets $(3) (all when empty).
define configure_and_build
	@$(STEP) $(1)/logs/configure.log "Configuring $(1)" \
	  cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$(2)
	@$(STEP) $(1)/logs/build.log "Building $(if $(3),$(3),$(if $(filter ON,$(2)),everything,the programs)) in $(1)" \
	  cmake --build $(1) -j $(JOBS) $(if $(3),--target $(3))
endef

# The programs, their gzipped manual pages and documents: what install and package lay down.
build:
	@tools/deps.sh build
	$(call configure_and_build,$(BUILD),OFF,)

# The program alone, $(BUILD)/tranzyst (script/run builds it so before it starts it).
program:
	@tools/deps.sh build
	$(call configure_and_build,$(BUILD),OFF,tranzyst)

# The program alone, started here; `make run ARGS=other.dat` passes arguments on.
run: program
	@$(BUILD)/tranzyst $(ARGS)

test:
	@tools/deps.sh test
	$(call configure_and_build,$(BUILD),ON,)
	@$(CTEST) $(BUILD) $(BUILD)/logs/test.log "Running the quick suite" -j $(JOBS) -LE 'slow|package'

# The same tests built with the address and undefined-behaviour sanitizers.
test-asan:
	@tools/deps.sh test
	@$(STEP) $(ASAN_BUILD)/logs/configure.log "Configuring $(ASAN_BUILD)" \
	  cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRANZYST_SANITIZE=ON -DBUILD_TESTING=ON
	@$(STEP) $(ASAN_BUILD)/logs/build.log "Building everything in $(ASAN_BUILD)" \
	  cmake --build $(ASAN_BUILD) -j $(JOBS)
	@$(CTEST) $(ASAN_BUILD) $(ASAN_BUILD)/logs/test.log "Running the tests under the sanitizers" \
	  -j $(JOBS) -LE 'slow|e2e|package'

# The long runs (crash tests, the whole power-cut test, the quick start on a minimal Debian)
# kept apart from the quick suite.
test-slow:
	@tools/deps.sh test
	$(call configure_and_build,$(BUILD),ON,)
	@$(CTEST) $(BUILD) $(BUILD)/logs/test-slow.log "Running the slow tests" -L slow

# The Debian package checked by lintian: no error and no warning (skipped without lintian).
test-package:
	@tools/deps.sh test
	@tools/deps.sh package
	$(call configure_and_build,$(BUILD),ON,)
	@$(CTEST) $(BUILD) $(BUILD)/logs/test-package.log "Running the package tests" -L package

# Fuzzing (clang, libFuzzer, in build-fuzz): a million seeded executions per target, or the
# short seeded run that CI makes. The corpora in fuzz/corpus/ also run in `make test`.
.PHONY: fuzz fuzz-short
fuzz:
	@bench/fuzz.sh 1000000

fuzz-short:
	@bench/fuzz.sh 20000

# The programs, their manual pages (English and Polish) and their documents under $(PREFIX);
# DESTDIR is honoured. uninstall removes exactly what the last install laid down: CMake's
# list of the files, kept with DESTDIR in $(BUILD)/installed-files.txt (cmake --install
# rewrites its own list on every run, the tests' installations included).
install: build
	@$(STEP) $(BUILD)/logs/install.log "Installing into $(DESTDIR)$(PREFIX)" \
	  env DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > $(BUILD)/installed-files.txt

uninstall:
	@tools/uninstall.sh $(BUILD)/installed-files.txt

# The Debian package $(BUILD)/tranzyst_<version>_<arch>.deb, for apt-get install ./$(BUILD)/tranzyst_*.deb
# Built in $(DEB_BUILD) with Debian's hardening flags (dpkg-buildflags).
package:
	@tools/deps.sh package
	@tools/package.sh $(DEB_BUILD) $(BUILD) $(JOBS)

# The example catalogue examples/tranzyst.dat, from examples/tranzystory.csv.
example: build
	@$(BUILD)/tranzyst-csv import --force examples/tranzystory.csv examples/tranzyst.dat

# The benchmarks against the performance targets (bench/, README "Benchmarks"): a Release build
# in build-bench, then one table of every figure. Built at -O2, the optimisation of the
# program's own build, so the table measures what users run.
BENCH_BUILD ?= build-bench
define build_bench
	@tools/deps.sh bench
	@$(STEP) $(BENCH_BUILD)/logs/configure.log "Configuring $(BENCH_BUILD)" \
	  cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DTRANZYST_BENCH=ON -DBUILD_TESTING=OFF
	@$(STEP) $(BENCH_BUILD)/logs/build.log "Building the benchmarks in $(BENCH_BUILD)" \
	  cmake --build $(BENCH_BUILD) -j $(JOBS) --target tranzyst tranzyst_csv tranzyst_bench tranzyst_bench_rounds tranzyst_bench_tool
endef

bench:
	$(build_bench)
	@/usr/bin/python3 bench/report.py $(BENCH_BUILD)

# The same at 1,000,000 and 10,000,000 records (about an hour, some 12 GB of temporary files).
bench-large:
	$(build_bench)
	@/usr/bin/python3 bench/report.py $(BENCH_BUILD) --large

# The real program in tmux on 4,000,000 records, a sort and a search, against the crash-safe
# floor in the same run (a few minutes).
bench-bars:
	$(build_bench)
	@/usr/bin/python3 bench/bars_check.py $(BENCH_BUILD)/tranzyst $(BENCH_BUILD)/bench/tranzyst_bench_tool

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD)
