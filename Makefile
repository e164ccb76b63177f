# Front door over CMake. `make run` and `make test` install what is missing first.
MAKEFLAGS += --no-print-directory
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench screenshot package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what it starts: the app, and the screen grabber for a run without a display.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target torvelle grabscreen
	@scripts/run

test: build
	@scripts/run-tests

bench: build
	@scripts/run-bench

screenshot: build
	@scripts/screenshot

package: build
	@scripts/package --no-build

clean:
	rm -rf $(BUILD_DIR)
