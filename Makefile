# Quorvane: build, run and test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Each phase prints how long it took; `make test` ends with the table of
# them (tools/timed.sh, tools/run-tests.sh).
export QUORVANE_PHASE_LOG := $(abspath $(BUILD))/phase-times.txt
TIMED := tools/timed.sh

.PHONY: deps ui configure build loopback e2e run test bench bench-ui clean

# The first phase of every goal starts this run's table.
deps:
	@mkdir -p $(BUILD) && rm -f $(QUORVANE_PHASE_LOG)
	@$(TIMED) deps tools/deps.sh

ui: deps
	@if [ -f ui/package.json ]; then $(TIMED) "ui build" sh -c 'cd ui && npm run --silent build'; fi

configure: deps ui
	@$(TIMED) "C++ configure" sh -c 'cmake -S . -B "$$1" -G Ninja $(CMAKE_FLAGS) -DQUORVANE_TESTS=ON >/dev/null' - $(BUILD)

# One build tree: the program, its tests and benchmarks, and the test
# programs of the desktop tests (quorvane-shelltest; quorvane-loopback and
# quorvane-e2e, whose start pages and allowed page origins are on 127.0.0.1).
# The core library is compiled once for all of them.
build: configure
	@$(TIMED) "C++ build" cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quorvane

# Only the desktop tests' programs (tests/shell/*.test.mjs find them in $(BUILD)).
loopback: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quorvane-loopback quorvane-loopback-ui
e2e: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quorvane-e2e

test: build
	@tools/run-tests.sh $(BUILD)

# Benchmarks of bench/gtk/ drive the desktop shell: they run under a virtual display.
GTK_BENCHES := $(patsubst bench/gtk/%.cpp,$(BUILD)/bench/bench_%,$(wildcard bench/gtk/*.cpp))

bench: build
	@for b in $(BUILD)/bench/bench_*; do \
	  case " $(GTK_BENCHES) " in \
	    *" $$b "*) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$$b" 2>/dev/null ;; \
	    *) [ -x "$$b" ] && "$$b" ;; \
	  esac; \
	done

# The web UI at the size of a real shop (ui/bench): timed in Chromium over the
# test host, then typing in the real program under a virtual display. A few
# minutes; not part of `bench` or `test`.
bench-ui: build
	@cd ui && QUORVANE_BUILD=$(abspath $(BUILD)) npm run --silent bench && QUORVANE_BUILD=$(abspath $(BUILD)) npm run --silent bench:webkit

# $(BUILD)-loopback and $(BUILD)-e2e: separate test builds of earlier versions.
clean:
	rm -rf $(BUILD) $(BUILD)-loopback $(BUILD)-e2e ui/dist
