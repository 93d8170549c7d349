# Quorvane: build, run and test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build ui loopback e2e run test bench clean

deps:
	@tools/deps.sh

ui: deps
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: deps ui
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DQUORVANE_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quorvane

# A second build of the program for the desktop tests: start pages and allowed
# page origins on 127.0.0.1 (fixture pages), a small test page as its UI.
LOOPBACK_BUILD ?= $(BUILD)-loopback
loopback: deps
	@cmake -S . -B $(LOOPBACK_BUILD) -G Ninja $(CMAKE_FLAGS) -DQUORVANE_TESTS=OFF \
	  -DQUORVANE_LOOPBACK_PAGES=ON -DQUORVANE_UI_DIST=$(CURDIR)/tests/shell/accounts/ui >/dev/null
	@cmake --build $(LOOPBACK_BUILD) -j $(JOBS) --target quorvane

# The same loopback program with the send tests' UI page (it prints the
# core's events and places the account view), for tests/shell/send.test.mjs.
E2E_BUILD ?= $(BUILD)-e2e
e2e: deps
	@cmake -S . -B $(E2E_BUILD) -G Ninja $(CMAKE_FLAGS) -DQUORVANE_TESTS=OFF \
	  -DQUORVANE_LOOPBACK_PAGES=ON -DQUORVANE_UI_DIST=$(CURDIR)/tests/shell/send/ui >/dev/null
	@cmake --build $(E2E_BUILD) -j $(JOBS) --target quorvane

test: build loopback e2e
	@QUORVANE_ACCOUNTS_BUILD=$(CURDIR)/$(LOOPBACK_BUILD) QUORVANE_E2E_BUILD=$(CURDIR)/$(E2E_BUILD) \
	  tools/run-tests.sh $(BUILD)

# Benchmarks of bench/gtk/ drive the desktop shell: they run under a virtual display.
GTK_BENCHES := $(patsubst bench/gtk/%.cpp,$(BUILD)/bench/bench_%,$(wildcard bench/gtk/*.cpp))

bench: build
	@for b in $(BUILD)/bench/bench_*; do \
	  case " $(GTK_BENCHES) " in \
	    *" $$b "*) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$$b" 2>/dev/null ;; \
	    *) [ -x "$$b" ] && "$$b" ;; \
	  esac; \
	done

clean:
	rm -rf $(BUILD) $(LOOPBACK_BUILD) $(E2E_BUILD) ui/dist
