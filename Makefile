# Vokt: `make run` sets up and starts the program, `make test` sets up and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench clean

deps:
	@scripts/install-deps.sh
	@scripts/npm-deps.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vokt

test: build
	tests/harness/with-test-env.sh ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target vokt_benchmarks
	bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD)
