# The two commands of the README: `make run` and `make test`. Everything else is a helper of those.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run run-headless test install package fuzz bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD_DIR)

run-headless: build
	@$(BUILD_DIR)/shell/headless/quorvel-headless

test: build
	@scripts/run-tests $(BUILD_DIR)

# Installs the desktop program under $(PREFIX), staged under $(DESTDIR) when that is set (as packagers do).
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package of the desktop program, written to $(BUILD_DIR)/quorvel_<version>_<arch>.deb.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)

# libFuzzer over PDF inspection and extraction (clang, ASan, UBSan) for FUZZ_SECONDS; not part of `make test`.
FUZZ_SECONDS ?= 600
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run-fuzz build-fuzz
