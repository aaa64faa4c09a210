# Vokt: `make run` sets up and starts the program, `make test` sets up and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# The sanitizer job of `make test` (also alone: `make test-sanitizers`); empty SANITIZERS skips it.
SANITIZERS ?= asan tsan

.PHONY: deps configure build run test test-sanitizers bench clean

deps:
	@scripts/install-deps.sh
	@scripts/npm-deps.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vokt

# A test that passes only on its retry leaves the run green but is listed at its end as a fault.
# The benchmarks are built too (not run), so that one that no longer compiles fails the run.
test: build
	cmake --build $(BUILD) -j $(JOBS) --target vokt_benchmarks
	@status=0; retried=$$(mktemp); \
	rm -f $(BUILD)/Testing/Temporary/LastTest.log; \
	tests/harness/with-test-env.sh ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300 --repeat until-pass:2 || status=1; \
	cmake/retried-tests.sh collect $(BUILD)/Testing/Temporary/LastTest.log $(BUILD) "$$retried"; \
	VOKT_RETRIED_LIST="$$retried" $(MAKE) --no-print-directory test-sanitizers || status=1; \
	cmake/retried-tests.sh report "$$retried"; rm -f "$$retried"; \
	exit $$status

test-sanitizers: deps
	@if [ -n "$(strip $(SANITIZERS))" ]; then cmake/sanitizer-suites.sh $(BUILD) $(JOBS) $(SANITIZERS); fi

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target vokt_benchmarks
	bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan
