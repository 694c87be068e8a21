# The whole set-up on a fresh Debian 12 machine: `make run` or `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: run test test-sanitize check-format build deps configure clean

run: build
	@if [ -x $(BUILD)/src/app/twinshelf ]; then exec $(BUILD)/src/app/twinshelf $(ARGS); \
	else echo "The application is not built yet: only the core library and its tests exist so far."; fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The core's tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTWINSHELF_SANITIZE=ON -DTWINSHELF_CORE_ONLY=ON -DTWINSHELF_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# Fails on any tracked C++ file under src/ or tests/ that the repository's .clang-format would lay out otherwise.
check-format: deps
	git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' | xargs -0 clang-format-14 --dry-run --Werror

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

deps:
	@./scripts/install-deps.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
