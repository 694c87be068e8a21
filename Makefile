# The whole set-up on a fresh Debian 12 machine: `make run` or `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
ASAN_QT_BUILD ?= build-asan-qt
# The test programs of the Qt layers that run without a display.
QT_UNIT_TESTS = look_widgets_test look_views_test app_display_test app_test app_updates_test windows_test sheets_test
JOBS ?= $(shell nproc)

.PHONY: run test test-sanitize test-sanitize-core test-sanitize-qt check-format build deps configure clean

run: build
	@if [ -x $(BUILD)/src/app/twinshelf ]; then exec $(BUILD)/src/app/twinshelf $(ARGS); \
	else echo "The application is not built yet: only the core library and its tests exist so far."; fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The core's tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests of
# the look, the application core, the windows and the sheets (offscreen, labelled qt_unit) in a
# second sanitized build that has Qt and builds only their programs.
test-sanitize: test-sanitize-core test-sanitize-qt

test-sanitize-core: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTWINSHELF_SANITIZE=ON -DTWINSHELF_CORE_ONLY=ON -DTWINSHELF_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

test-sanitize-qt: deps
	cmake -S . -B $(ASAN_QT_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTWINSHELF_SANITIZE=ON -DTWINSHELF_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_QT_BUILD) -j $(JOBS) --target $(QT_UNIT_TESTS)
	cd $(ASAN_QT_BUILD) && ctest -L qt_unit --output-on-failure -j $(JOBS) --timeout 900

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(ASAN_QT_BUILD)
