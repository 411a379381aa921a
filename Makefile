# Plain entry points. `make run` and `make test` are all a newcomer needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test install asan tsan fuzz format clean

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The host's main job: the tray application on a desktop, else the demonstration. It builds
# only the programs it may start (the host, the viewer, the command-line tablet and the
# demonstration's test window); `make test` builds the rest.
RUN_TARGETS = tellwind-host tellwind-viewer tellwind-tablet tw-test-window
run: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	scripts/run

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The host, the viewer, the icon and the desktop entry; DESTDIR is honoured.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The suites where memory faults hide once more under AddressSanitizer and
# UndefinedBehaviorSanitizer: the core's network and boundary code, the host layer's
# services and platform code, and the whole host and viewer end to end (the tests start the
# sanitized tellwind-host). Each binary runs whole, sharing one test display.
ASAN_TESTS ?= protocol_test security_test quic_test bridge_test live_session_test \
	pairing_test pairing_host_test pairing_memory_test runtime_test ffi_test host_kit_test \
	stores_test store_choice_test capture_test x11_capture_test encoder_test ffmpeg_encoder_test input_test \
	x11_input_test live_test live_x11_test host_pairing_test host_pairing_network_test app_test \
	client_test client_identity_test client_input_test viewer_session_test \
	menu_bar_test viewer_end_to_end_test \
	pipewire_test
# Sanitizer trees compile at -O1 with line tables only: quicker to build, and assertions stay on.
SANITIZER_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
	-DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DTW_BUILD_BENCH=OFF
asan: deps
	cmake -S . -B build-asan -G Ninja -DTW_SANITIZE=ON $(SANITIZER_CMAKE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS) --target $(ASAN_TESTS) tw-test-window
	set -e; for t in $(ASAN_TESTS); do echo "== $$t"; LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp build-asan/bin/$$t --gtest_brief=1; done

# The threaded parts under ThreadSanitizer: the bridge, the boundary, the live session
# and the capture service.
TSAN_TESTS ?= ffi_test bridge_test runtime_test host_kit_test live_test capture_test
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DTW_SANITIZE_THREAD=ON $(SANITIZER_CMAKE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	set -e; for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/$$t; done

# Every fuzz target for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DTW_FUZZ=ON -DTW_SANITIZE=ON -DTW_BUILD_TESTS=OFF $(SANITIZER_CMAKE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz
