# Plain entry points. `make run` and `make test` are all a newcomer needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test asan tsan fuzz format clean

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The host's main job: the tray application on a desktop, else the demonstration.
run: build
	scripts/run

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS="-DTW_SANITIZE=ON -DTW_BUILD_BENCH=OFF $(CMAKE_FLAGS)"

# The threaded live host bridge under ThreadSanitizer.
TSAN_TESTS ?= ffi_test bridge_test runtime_test host_kit_test
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DTW_SANITIZE_THREAD=ON -DTW_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	set -e; for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/$$t; done

# Every fuzz target for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DTW_FUZZ=ON -DTW_SANITIZE=ON -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz
