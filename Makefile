# Vokt: `make run` sets up and starts the program, `make test` sets up and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# The sanitizer job of `make test` (also alone: `make test-sanitizers`); empty SANITIZERS skips it.
SANITIZERS ?= asan tsan

.PHONY: deps configure build run test test-sanitizers bench release clean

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
# The benchmarks are built too (not run), so that one that no longer compiles fails the run, and
# the fuzzers, so that their entries only fuzz.
test: build
	cmake --build $(BUILD) -j $(JOBS) --target vokt_benchmarks vokt_fuzzers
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

# A release: `make release RELEASE_KEY=<minisign secret key>` builds the program in its own folder
# with the public key of that secret key built in (so that the next release signed with it
# installs), and packs $(RELEASE_BUILD)/release/: the archive with its one top folder "vokt/",
# its signature and the update manifest that offers it at RELEASE_URL.
RELEASE_BUILD ?= build-release
RELEASE_KEY ?=
RELEASE_URL ?= https://download.vokt.se
RELEASE_NOTES ?=

release: deps
	@test -n "$(RELEASE_KEY)" || { echo "make release: ange nyckeln, RELEASE_KEY=<minisign-nyckel>" >&2; exit 2; }
	@mkdir -p $(RELEASE_BUILD)
	rm -f $(RELEASE_BUILD)/release-key.pub
	minisign -R -s "$(RELEASE_KEY)" -p $(RELEASE_BUILD)/release-key.pub
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVOKT_UPDATER_PUBKEY=$$(base64 -w0 $(RELEASE_BUILD)/release-key.pub) $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target vokt
	scripts/make-release.sh --program-dir $(RELEASE_BUILD) --version "$$(cat VERSION)" --key "$(RELEASE_KEY)" \
	  --out $(RELEASE_BUILD)/release --url-base "$(RELEASE_URL)" --notes "$(RELEASE_NOTES)"

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(RELEASE_BUILD)
