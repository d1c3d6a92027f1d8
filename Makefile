# Set-up and build entry points.
#   make        install missing Debian packages (as root), build build/
#   make check  sanitizer build in build-san/ and every test
#   make fuzz   libFuzzer targets in build-fuzz/ (not part of check)
#   make bench  benchmarks in build/bench/

PACKAGES := cmake ninja-build clang lld llvm libclang-rt-14-dev libgtest-dev \
            libbenchmark-dev zlib1g-dev libzstd-dev zstd python3-pyelftools \
            python3-zstandard libexpat1-dev dwz
TOOLCHAIN := $(CURDIR)/cmake/clang-toolchain.cmake
# ccache, when the machine has it, keeps rebuilds of unchanged files cheap.
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CMAKE_COMMON := -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) $(LAUNCHER)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build check fuzz bench clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "missing Debian packages:$$missing"; \
	    echo "run 'make' as root, or install them with: apt-get install$$missing"; \
	    exit 1; \
	  fi; \
	  echo "installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get -o DPkg::Lock::Timeout=600 update -q && \
	  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $$missing; \
	fi

build/build.ninja: | deps
	cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release

build: deps build/build.ninja
	@cmake --build build -j $(JOBS)

build-san/build.ninja: | deps
	cmake -S . -B build-san $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=ON

check: deps build-san/build.ninja
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest --output-on-failure -j $(JOBS)

build-fuzz/build.ninja: | deps
	cmake -S . -B build-fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=ON -DVEK_FUZZ=ON

fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@echo "fuzz targets are in build-fuzz/fuzz/, their seeds in build-fuzz/fuzz/seeds/<name>; run one with e.g."
	@echo "  build-fuzz/fuzz/<name> build-fuzz/fuzz/seeds/<name> -max_total_time=600"

bench: build
	@ls build/bench/ 2>/dev/null | grep '^bench_' | while read b; do echo "== $$b"; build/bench/$$b; done

clean:
	rm -rf build build-san build-fuzz
