# The README's commands: `make demo`, `make test`, `make install`,
# `make uninstall`, `make deb`
# (Linux), `make win32` and `make test-win32` (the 32-bit Windows DLL,
# cross-built and tested under Wine).
BUILD ?= build
GENERATOR ?= Ninja
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

BUILD_WIN32 ?= build-win32
WIN32_DEPS ?= $(BUILD_WIN32)/deps

.PHONY: all deps configure build demo test install uninstall deb clean win32-deps win32-configure win32 test-win32 bench-win32

all: build

deps:
	@bash scripts/install-deps.sh

# Configure output stays visible: it says when the build uses the public
# default integrity key.
configure: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD)

demo: build
	@bash scripts/demo.sh $(BUILD)/bin

# Each run ends with the skipped tests and their reasons.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j2 --timeout 600 --output-junit ctest-results.xml; \
	  status=$$?; python3 scripts/skipped-tests.py $(BUILD)/ctest-results.xml; exit $$status

# The module is installed byte for byte (never stripped): its integrity
# record covers the whole file.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# Removes exactly what `make install` installs with the same PREFIX and DESTDIR.
uninstall: build
	@bash scripts/uninstall.sh $(BUILD) $(PREFIX) "$(DESTDIR)"

deb: build
	@cd $(BUILD) && cpack -G DEB
	@ls -l $(BUILD)/*.deb

# clang and lld-link for the MSVC C++ ABI, Wine, and libc++, libcrypto,
# GoogleTest and Google Benchmark built for the target (cached under
# $(WIN32_DEPS)); the native toolchain builds the host tools.
win32-deps: deps
	@bash scripts/setup-win32-msvc.sh $(WIN32_DEPS)

win32-configure: win32-deps
	@cmake -S . -B $(BUILD_WIN32) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-clang-msvc-i686.cmake -DZRV_WIN32_DEPS=$(abspath $(WIN32_DEPS)) \
	  $(CMAKE_FLAGS) >/dev/null

# $(BUILD_WIN32)/bin: xolkrt32.dll, zrvtool.exe, zrvbench.exe (the MSVC
# run-time they need is the system's).
win32: win32-configure
	@cmake --build $(BUILD_WIN32)

# Unit and caller tests under Wine, each run in a fresh WINEPREFIX (copied
# from one pristine prefix, made first).
test-win32: win32
	@ZRV_WINE_TEMPLATE=$(abspath $(BUILD_WIN32))/wine-template bash scripts/wine-run.sh --prepare
	@ctest --test-dir $(BUILD_WIN32) --output-on-failure -j8 --timeout 600 --output-junit ctest-results.xml; \
	  status=$$?; python3 scripts/skipped-tests.py $(BUILD_WIN32)/ctest-results.xml; exit $$status

# The 32-bit sector paths against OpenSSL and the limit loop, under Wine, on
# one core (BENCH_CPU) and with five repetitions; BENCH_FILTER picks rows.
BENCH_CPU ?= 3
BENCH_FILTER ?= DiskAesCbcSlot4/.*units_per_call:0
bench-win32: win32
	@ZRV_WINE_TEMPLATE=$(abspath $(BUILD_WIN32))/wine-template taskset -c $(BENCH_CPU) bash scripts/wine-run.sh \
	  $(BUILD_WIN32)/bin/zrvbench.exe --benchmark_filter='$(BENCH_FILTER)' --benchmark_repetitions=5 \
	  --benchmark_report_aggregates_only=true

clean:
	rm -rf $(BUILD) build-asan build-tsan $(BUILD_WIN32)
