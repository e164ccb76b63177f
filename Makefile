# Front door over CMake. `make run` and `make test` install what is missing first.
MAKEFLAGS += --no-print-directory
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench screenshot clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/torvelle

test: build
	@scripts/run-tests

bench: build
	@scripts/run-bench

screenshot: build
	@scripts/screenshot

clean:
	rm -rf $(BUILD_DIR)
