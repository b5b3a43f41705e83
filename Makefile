# The two commands a producer or developer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build setup configure bench fuzz clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The studio writes its banner (with the address to open) and its log to
# .sorvani/studio.log in its home, so say where that is before it starts.
run: build
	@echo "Starting Sorvani Studio; its address and log are in <home>/.sorvani/studio.log"
	@echo "(home: \$$SORVANI_HOME, else \"Sorvani Studio\" in your Documents folder)"
	$(BUILD)/sorvani studio

# The fuzz programs are built with every test run, so they cannot stop
# building unnoticed, and each runs its seeds once (no new inputs), so a
# seed that crashes fails the run; the last build's compile times are then held to
# the compile budget (tools/ci/compile_budget.py), which warns of a unit over
# its ceiling and fails the run when one is past twice it (COMPILE_BUDGET=warn
# only prints). The source checks (tools/ci: layering, contract, routes,
# header fan-out) are tests of their own and need no build.
test: build fuzz
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300
	@ctest --test-dir build-fuzz --output-on-failure -j $(JOBS) --timeout 300
	@python3 tools/ci/compile_budget.py $(if $(filter warn,$(COMPILE_BUDGET)),--warn-only) $(BUILD)

# The benchmarks are built here only (the target `benches`), not by `build`.
# Each runs on the CPUs of BENCH_CPUS (a taskset list, e.g. 2-5), its
# figures BENCH_RUNS times with the runs of its benchmarks interleaved (so
# ours and a yardstick in one program share the machine's moments), and
# reports their medians.
BENCH_RUNS ?= 3
bench: build
	@test -n "$(BENCH_CPUS)" || { echo "make bench needs BENCH_CPUS, a CPU list such as 2-5"; exit 2; }
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	@for b in $(BUILD)/components/bench/*/*_bench; do echo "== $$b"; \
	  taskset -c $(BENCH_CPUS) $$b --benchmark_repetitions=$(BENCH_RUNS) \
	    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true; done

# libFuzzer targets, built with clang in their own folder: the fuzz programs
# and the sources they compile in, nothing else. Unoptimised for the test
# run, which only runs their seeds; a fuzzing run goes faster with
# FUZZ_OPTIMIZE=-O1.
FUZZ_OPTIMIZE ?= -O0
fuzz: setup
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DSORVANI_FUZZ=ON -DSORVANI_TESTS=OFF \
	  -DSORVANI_BENCH=OFF -DSORVANI_WEB=OFF -DSORVANI_FUZZ_OPTIMIZE=$(FUZZ_OPTIMIZE) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers

clean:
	rm -rf $(BUILD) build-fuzz
