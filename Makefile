BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Share the compile cache between checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test sanitize walk format fuzz bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/sorvanta

# Every test runs once: a failure is a fault to look into, not a chance to run it again.
test: build
	scripts/check-layers
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

# The whole suite under AddressSanitizer and UBSan, in a build folder of its own. Freed memory is filled, so a
# read through a freed object inside Qt, which the sanitizer does not see, crashes at once.
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer
sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS='$(SANITIZE_FLAGS)' \
		-DCMAKE_EXE_LINKER_FLAGS='$(SANITIZE_FLAGS)' -DCMAKE_SHARED_LINKER_FLAGS='$(SANITIZE_FLAGS)'
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=0:max_free_fill_size=4096:free_fill_byte=255 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/scripts/ubsan.supp \
		ctest --output-on-failure -j $(JOBS) --timeout 900

# The randomized walk of the real program on the sanitizer build (built here, the suite not run): fresh seeds for
# MINUTES minutes under WM (openbox or xfwm4), or the one seed SEED. Each seed and its count of actions is printed;
# a failure's report (seed, last actions, the program's output) goes to build-sanitize/walk/.
MINUTES ?= 10
WM ?= openbox
ACTIONS ?= 300
walk: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS='$(SANITIZE_FLAGS)' \
		-DCMAKE_EXE_LINKER_FLAGS='$(SANITIZE_FLAGS)' -DCMAKE_SHARED_LINKER_FLAGS='$(SANITIZE_FLAGS)'
	cmake --build build-sanitize -j $(JOBS) --target e2e_walk
	ASAN_OPTIONS=detect_leaks=0:max_free_fill_size=4096:free_fill_byte=255 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/scripts/ubsan.supp \
		E2E_WINDOW_MANAGER=$(WM) LC_ALL=C.UTF-8 tests/e2e/run-walk.sh $(CURDIR)/build-sanitize/tests/e2e_walk \
		$(if $(SEED),--seed $(SEED),--minutes $(MINUTES) --keep-going) --actions $(ACTIONS) \
		--report-dir $(CURDIR)/build-sanitize/walk

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-fuzz -j $(JOBS)

format:
	find src tests bench mcp-bridge -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-fuzz build-sanitize
