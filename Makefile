# The commands of a fresh machine: `make demo`, `make test` (what a change
# needs: the Linux suite and the Windows build under Wine), `make check`
# (CI: `make test`, then every task type under Wine, the sanitizer passes,
# the brief fuzz runs and
# `make check-release`, the release and reproducible-build check) and
# `make release` (README, "Releasing").
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WIN_BUILD  ?= build-win
FUZZ_BUILD ?= build-fuzz
REPRO_BUILD ?= build-repro
RELEASE_BUILD ?= build-release
# The version of a release: the VERSION file unless given.
VERSION    ?= $(shell head -n1 VERSION)
JOBS       ?= $(shell nproc)

.PHONY: all deps build unit demo demo-windows test check test-asan test-tsan windows test-windows test-windows-full fuzz test-fuzz check-release check-release-full release test-browser screenshots clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

demo: build
	@scripts/demo $(BUILD)

# The unit test binaries alone (the agent's and the relay's): builds only
# what they need and runs in seconds.
unit:
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target orvik_tests orvik_relay_tests
	@$(BUILD)/tests/orvik_tests --gtest_brief=1
	@$(BUILD)/tests/relay/orvik_relay_tests --gtest_brief=1

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@scripts/test-browser $(BUILD) smoke
	@$(MAKE) --no-print-directory test-windows

check: test
	@$(MAKE) --no-print-directory test-browser
	@$(MAKE) --no-print-directory test-windows-full
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory check-release

# A release as `make release` makes it (development certificate and update
# key), from two clean checkouts of the commit (git worktrees) in two folders
# without ccache: the .exe files must be the same byte for byte; then the
# release's tests, under Wine among them (scripts/check-release). The full
# form builds the second copy's Windows libraries afresh (minutes more), so
# it is not part of make check.
check-release: deps
	@scripts/check-release $(REPRO_BUILD) $(WIN_BUILD) $(BUILD)

check-release-full: deps
	@scripts/check-release --full $(REPRO_BUILD) $(WIN_BUILD) $(BUILD)

# A signed release in release/$(VERSION)/ (scripts/release lists the settings):
#   make release VERSION=1.2.3 ORVIK_DEFAULT_SERVER=https://... \
#     ORVIK_UPDATE_PUBLIC_KEY=... ORVIK_UPDATE_SIGNING_KEY=secret.key \
#     ORVIK_CODE_SIGNING=pkcs12:cert.p12 ORVIK_CODE_SIGNING_PASSWORD_FILE=cert.pass
release: deps
	@VERSION="$(VERSION)" RELEASE_BUILD="$(RELEASE_BUILD)" BUILD="$(BUILD)" scripts/release

# The Windows agent, cross-built: $(WIN_BUILD)/orvik-assistant.exe. The relay
# and the update key come from ORVIK_DEFAULT_SERVER and ORVIK_UPDATE_PUBLIC_KEY
# (make windows ORVIK_DEFAULT_SERVER=https://... ORVIK_UPDATE_PUBLIC_KEY=...).
windows: deps
	@scripts/build-windows $(WIN_BUILD)

# The Windows agent under Wine against orvik-relay, with a demo technician
# who queues tasks that only read this machine
# (tools/dev-relay/sample-tasks-windows.json).
demo-windows: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target orvik-relay demo-technician
	@scripts/build-windows $(WIN_BUILD)
	@scripts/demo-windows $(WIN_BUILD) $(BUILD)

# The Windows unit tests under Wine, then the .exe under Wine against the
# development relay: the tests of tests/e2e/wine_*.cc, built in $(BUILD).
test-windows: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target dev-relay orvik_wine_e2e_tests
	@JOBS=$(JOBS) scripts/test-windows $(WIN_BUILD) $(BUILD)

# Every task type through the .exe under Wine with PowerShell for Windows
# (test-windows runs a representative third of them): for make check.
test-windows-full: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target dev-relay orvik_wine_e2e_tests
	@ORVIK_WINE_ALL_TASK_TYPES=1 WINE_E2E_ONLY='WineTaskTypesE2E.*' JOBS=$(JOBS) scripts/test-windows $(WIN_BUILD) $(BUILD)

# The whole suite once more, built with AddressSanitizer and UBSan.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DORVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The unit and end-to-end tests once more, built with ThreadSanitizer
# (scripts/test-tsan; the PowerShell script tests run no threads of ours).
test-tsan: deps
	@JOBS=$(JOBS) scripts/test-tsan $(TSAN_BUILD)

# The libFuzzer targets (tests/fuzz), built with clang, ASan and UBSan.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORVIK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build $(FUZZ_BUILD) --target orvik_fuzz

# Each fuzz target for 20 s on a copy of its corpus; fails on any finding.
# Long runs by hand: scripts/fuzz-long MINUTES.
test-fuzz: fuzz
	@FUZZ_BUILD=$(abspath $(FUZZ_BUILD)) scripts/fuzz-run 20

# The technician's console in Debian's chromium against a relay on loopback
# with the real agent connected (tests/relay/browser); make test runs a
# short smoke of it.
test-browser: build
	@scripts/test-browser $(BUILD)

# The README's pictures of the console (docs/images), taken by the browser
# tests from the demo's sample tasks.
screenshots: build
	@scripts/test-browser $(BUILD) screenshots

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD) $(REPRO_BUILD) $(RELEASE_BUILD)
