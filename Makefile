# Front door for people and CI. `make run` builds and starts the app, `make test` builds and runs
# every test. Both first install the Debian packages that are missing (scripts/install-deps.sh).

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
DEB_BUILD  ?= build-deb
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test sanitize tsan tidy bench zip64-check compat-check demo snapshots deb check-deb format-check clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/app/wanderkiste

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every C++ file of the tree as .clang-format has it; prints the differences and fails on any.
format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# The checks of .clang-tidy on the layers without Qt (they need the compile commands of a configured
# build); any finding fails. Warning options only GCC knows are passed over. The screens and the
# command line are clean too: `make tidy TIDY_LAYERS="ui cli"` checks them (two more minutes with
# Qt's headers, which CI's time leaves out).
TIDY_LAYERS := core store package export import desktopapp
tidy: configure
	@run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet -extra-arg=-Wno-unknown-warning-option '$(CURDIR)/src/($(subst $(eval) ,|,$(TIDY_LAYERS)))/.*\.cpp$$' > $(BUILD)/tidy.log 2>&1 \
	  || { grep -E -A3 'warning:|error:' $(BUILD)/tidy.log; exit 1; }

# Core tests (no Qt) under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DWK_SANITIZE=ON -DWK_BUILD_GUI=OFF -DWK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests of the layers that start threads (compressing, unpacking, rewriting, reading ahead,
# flushing) under ThreadSanitizer.
TSAN_LAYERS := core package export import
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DWK_SANITIZE_THREAD=ON -DWK_BUILD_GUI=OFF -DWK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(addprefix tests_,$(TSAN_LAYERS))
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -L '^($(subst $(eval) ,|,$(TSAN_LAYERS)))$$'

bench: build
	@bash bench/run.sh $(BUILD)

# An entry over 4 GiB and more than 65,535 entries through the writer and the extractor. Slow.
zip64-check: build
	@$(BUILD)/bench/zip64_roundtrip

# Real transcripts moved by the CLI, then resumed and continued by the assistant's own CLI (fetched
# with npm into $(BUILD)/compat; skipped without it). Not part of `make test`.
compat-check: build
	@python3 tests/compat/compat_check.py $(BUILD)

# Debian package of what `cmake --install` installs: build-deb/wanderkiste_VERSION_ARCH.deb. Its own
# build tree holds only the two programs and their data, compiled with Debian's hardening flags.
deb: deps
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWK_BUILD_TESTS=OFF -DWK_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" $(CMAKE_FLAGS)
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@cd $(DEB_BUILD) && cpack -G DEB

# The package unpacked into a temporary root: every file there, both programs run from it;
# lintian and hardening-check on it.
check-deb: deb
	@bash tests/install/check_deb.sh $(DEB_BUILD)

# Demo data and the app started on it; offscreen pictures of the screens into docs/.
demo: build
	@bash scripts/demo.sh $(BUILD)

snapshots: build
	@bash scripts/snapshots.sh $(BUILD)

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD)
