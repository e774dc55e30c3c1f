# Corvane: the two commands a new machine needs.
#   make serve   install what is missing, build in Release mode, run corvane-serve on 127.0.0.1:8080
#   make test    install what is missing, build, run every test
BUILD      ?= build
SAN_BUILD  ?= build-san
REL_BUILD  ?= build-release
JOBS       ?= $(shell nproc)
INSTALL    ?= scripts/install-deps
HOST       ?= 127.0.0.1
PORT       ?= 8080

.PHONY: all deps build test test-san fuzz bench serve clean

all: build

deps:
	@$(INSTALL) $(DEPS_FLAGS)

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

# The component's benchmark beside its peers, the peak memory of large uploads through the
# programs, then corvane-serve against Go, Node.js and nginx+php-fpm (bench/serve/run.py;
# BENCH_SERVE_FLAGS such as --rounds 1).
bench:
	@$(INSTALL) $(DEPS_FLAGS) --bench
	cmake -S . -B $(REL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON
	cmake --build $(REL_BUILD) -j $(JOBS) --target corvane-bench corvane-inspect corvane-serve
	$(REL_BUILD)/bench/corvane-bench $(BENCH_FLAGS)
	bench/memory_figures.py $(REL_BUILD)
	bench/serve/run.py --build $(REL_BUILD) --no-build $(BENCH_SERVE_FLAGS)

serve: deps
	cmake -S . -B $(REL_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_BUILD) -j $(JOBS) --target corvane-serve
	$(REL_BUILD)/hosts/http/corvane-serve --host $(HOST) --port $(PORT) $(SERVE_FLAGS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(REL_BUILD)
