# Corvane: the two commands a new machine needs.
#   make serve   install what serving needs (scripts/install-deps serve), build corvane-serve in
#                Release mode, run it on 127.0.0.1:8080
#   make test    install what building and the tests need (serve test), build, run every test
# make test-windows installs the MinGW-w64 and Wine toolchains (serve windows) and runs the
# Windows script tests.
BUILD      ?= build
SAN_BUILD  ?= build-san
REL_BUILD  ?= build-release
JOBS       ?= $(shell nproc)
INSTALL    ?= scripts/install-deps
HOST       ?= 127.0.0.1
PORT       ?= 8080

.PHONY: all deps serve-deps build test test-san test-windows fuzz bench serve clean

all: build

deps:
	@$(INSTALL) serve test $(DEPS_FLAGS)

serve-deps:
	@$(INSTALL) serve $(DEPS_FLAGS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests again (the component's, the automation face's and the hosts'), under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test-san: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -L unit

fuzz: deps
	scripts/run-fuzz $(FUZZ_SECONDS)

# The Windows script tests under Wine (WINDOWS_FLAGS such as --arch win64). corvane-idl, the
# one native tool the cross builds need, is built in a native tree of their own unless
# CORVANE_WIN_NATIVE names one (CI gives make test's build).
test-windows:
	@$(INSTALL) serve windows $(DEPS_FLAGS)
	scripts/run-windows-tests $(WINDOWS_FLAGS)

# The component's benchmark beside its peers, the peak memory of large uploads through the
# programs, then corvane-serve against Go, Node.js and nginx+php-fpm (bench/serve/run.py;
# BENCH_SERVE_FLAGS such as --rounds 1).
bench:
	@$(INSTALL) serve test bench $(DEPS_FLAGS)
	cmake -S . -B $(REL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON
	cmake --build $(REL_BUILD) -j $(JOBS) --target corvane-bench corvane-inspect corvane-serve
	$(REL_BUILD)/bench/corvane-bench $(BENCH_FLAGS)
	bench/memory_figures.py $(REL_BUILD)
	bench/serve/run.py --build $(REL_BUILD) --no-build $(BENCH_SERVE_FLAGS)

# Only what serving needs: no tests or benchmarks configured (scripts/package builds the same
# tree).
serve: serve-deps
	cmake -S . -B $(REL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF \
	  -DCORVANE_BUILD_BENCH=OFF
	cmake --build $(REL_BUILD) -j $(JOBS) --target corvane-serve
	$(REL_BUILD)/hosts/http/corvane-serve --host $(HOST) --port $(PORT) $(SERVE_FLAGS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(REL_BUILD)
