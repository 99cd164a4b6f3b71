# Two commands matter: `make run` and `make test`. Both install what is
# missing first (scripts/install-deps.sh), then build what changed.
BUILD ?= build
JOBS  ?= $(shell nproc)

# A Node.js of the project's own, where install-deps put one in .node/ (the
# machine's was too old for the page's tools), comes first for every node,
# npm and npx below and for all that they start.
export PATH := $(CURDIR)/.node/bin:$(PATH)

.PHONY: all deps web native build run run-web test test-web test-scripts test-native test-fuzz test-e2e test-desktop \
        format check-format \
        bench bench-task-service bench-store bench-assets bench-drag bench-bundle bench-desktop

all: build

deps:
	@scripts/install-deps.sh

# The page is built again only when what it is built from changed: its
# sources, the type-checked tests, its tool set and the packaged configuration
# (version, output folder). A rebuilt dist/ is what makes the asset table be
# generated again; an untouched one leaves the program as it is linked.
WEB_INPUTS := $(shell find web/index.html web/src web/public web/vite.config.ts web/tsconfig.json \
                web/package.json web/package-lock.json package/app-config.json -type f) \
              $(shell find web/test -name '*.ts')

web: dist/index.html

dist/index.html: $(WEB_INPUTS) | deps
	cd web && npm run build
	@touch $@

native: web
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

build: native

run: build
	node scripts/run-desktop.mjs

run-web: build
	node scripts/run-web.mjs

# The layout is checked before anything is built: a file that differs stops
# the run at once.
test: check-format
	$(MAKE) --no-print-directory build
	$(MAKE) --no-print-directory test-scripts test-web test-native test-fuzz test-e2e test-desktop

# One layout: .clang-format for the C++, .prettierrc.json for the page, the
# suites and the scripts. `make format` applies it; `make check-format` names
# the files that differ from it.
CXX_FILES = git ls-files -z '*.cpp' '*.hpp' '*.h'
SCRIPT_FILES = git ls-files -z '*.ts' '*.vue' '*.mjs' '*.js' '*.css'
PRETTIER = web/node_modules/.bin/prettier
format: deps
	@$(CXX_FILES) | xargs -0 clang-format -i
	@$(SCRIPT_FILES) | xargs -0 $(PRETTIER) --log-level warn --write

check-format: deps
	@{ $(CXX_FILES) | xargs -0 clang-format --dry-run -Werror && \
	   $(SCRIPT_FILES) | xargs -0 $(PRETTIER) --check --log-level warn; } || \
	  { echo "check-format: these files differ from the layout; 'make format' applies it"; exit 1; }

# Vitest in a zone behind UTC and one far ahead of it: a date taken from UTC
# where the local day is meant fails in at least one of them.
TEST_ZONES ?= America/St_Johns Pacific/Kiritimati
test-web:
	@cd web && for zone in $(TEST_ZONES); do \
	  echo "Vitest in $$zone"; TZ=$$zone npx vitest run || exit 1; \
	done

# The build's own scripts (scripts/lib).
test-scripts:
	node --test scripts/lib/*.test.mjs

test-native:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# libFuzzer targets (clang, a build of their own per project, set up by
# cmake/fuzz.cmake), each run for FUZZ_SECONDS on its seeds and what earlier
# runs found; the log's last line is shown, all of it on a failure.
FUZZ_PROJECTS ?= package/fuzz host/fuzz shell/fuzz services/task-service/fuzz
FUZZ_SECONDS ?= 15
test-fuzz:
	@for project in $(FUZZ_PROJECTS); do \
	  out=$(BUILD)/fuzz/$$(dirname $$project | tr / -); \
	  CC=clang CXX=clang++ cmake -S $$project -B $$out --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DVORLA_DIST_DIR=$(CURDIR)/dist >/dev/null || exit 1; \
	  cmake --build $$out -j$(JOBS) >/dev/null || exit 1; \
	  while read -r f seeds; do \
	    mkdir -p $$out/corpus/$$f; \
	    if $$out/$$f -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$$out/$$f- $$out/corpus/$$f $$seeds \
	         </dev/null >$$out/$$f.log 2>&1; \
	    then echo "$$f: $$(tail -n 1 $$out/$$f.log)"; \
	    else cat $$out/$$f.log; exit 1; fi; \
	  done <$$out/fuzz-targets.txt; \
	done

# Browser end-to-end suites: the built page in Debian's Chromium.
test-e2e:
	@if ls web/test/e2e/*.test.mjs >/dev/null 2>&1; then \
	  cd web && node --test --test-concurrency=1 test/e2e/*.test.mjs; \
	else echo "no browser end-to-end suites yet"; fi

# Desktop end-to-end suites: the real program under Xvfb, built first (on a
# tree without the program every suite would skip, and the run would pass).
test-desktop: build
	@if ls tests/desktop/*.test.mjs >/dev/null 2>&1; then \
	  node --test --test-concurrency=1 tests/desktop/*.test.mjs; \
	else echo "no desktop end-to-end suites yet"; fi

# Benchmarks measure; they assert nothing. Each prints its own figures.
bench: bench-task-service bench-store bench-assets bench-drag bench-bundle bench-desktop

bench-task-service bench-store bench-assets bench-drag bench-bundle bench-desktop: build
	@script=scripts/bench/$(@:bench-%=%).sh; \
	if [ -x $$script ]; then $$script; else echo "$@: not written yet"; fi
